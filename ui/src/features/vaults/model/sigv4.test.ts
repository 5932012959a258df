import { describe, expect, it } from 'vitest';
import { amzDate, awsEncode, signRequest, signingKey } from './sigv4';

// The published Signature Version 4 examples (the AWS test suite's
// example.amazonaws.com requests and the IAM ListUsers walk-through), with the
// suite's example credentials.
const SECRET = 'wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY';
const TIME = '20150830T123600Z';

const hex = (b: ArrayBuffer) => Array.from(new Uint8Array(b), (x) => x.toString(16).padStart(2, '0')).join('');

describe('Signature Version 4', () => {
  it('derives the published signing key', async () => {
    expect(hex(await signingKey(SECRET, '20150830', 'us-east-1', 'iam'))).toBe(
      'c4afb1cc5771d871763a393e44b703571b55cc28424d1a5e86da6ed3c154a4b9',
    );
  });

  it.each([
    ['get-vanilla', 'GET', 'https://example.amazonaws.com/', {}, '5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31'],
    ['post-vanilla', 'POST', 'https://example.amazonaws.com/', {}, '5da7c1a2acd57cee7505fc6676e4e544621c30862966e37dddb68e92efbe5d6b'],
    [
      'get-vanilla-query-order-key-case',
      'GET',
      'https://example.amazonaws.com/?Param2=value2&Param1=value1',
      {},
      'b97d918cfa904a5beff61c982a1b6f458b799221646efd99d3219ec94cdf2500',
    ],
  ])('signs %s as published', async (_name, method, url, headers, signature) => {
    const s = await signRequest({ method, url, headers, region: 'us-east-1', service: 'service', accessKeyId: 'AKIDEXAMPLE', secretAccessKey: SECRET, time: TIME });
    expect(s.signature).toBe(signature);
    expect(s.headers.Authorization).toBe(
      `AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/service/aws4_request, SignedHeaders=host;x-amz-date, Signature=${signature}`,
    );
  });

  it('signs the IAM ListUsers example with its content type', async () => {
    const s = await signRequest({
      method: 'GET',
      url: 'https://iam.amazonaws.com/?Action=ListUsers&Version=2010-05-08',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded; charset=utf-8' },
      region: 'us-east-1',
      service: 'iam',
      accessKeyId: 'AKIDEXAMPLE',
      secretAccessKey: SECRET,
      time: TIME,
    });
    expect(s.canonicalRequest.split('\n').slice(0, 3)).toEqual(['GET', '/', 'Action=ListUsers&Version=2010-05-08']);
    expect(s.signature).toBe('5d672d79c15b13162d9279b0855cfba6789a8edb4c82c400e06b5924a6f2b5d7');
  });

  it('signs the session token only when there is one', async () => {
    const base = { method: 'POST', url: 'https://x.amazonaws.com/', headers: {}, region: 'r', service: 's', accessKeyId: 'A', secretAccessKey: 'S', time: TIME };
    expect((await signRequest(base)).headers.Authorization).toContain('SignedHeaders=host;x-amz-date,');
    const withToken = await signRequest({ ...base, sessionToken: 'T' });
    expect(withToken.headers['X-Amz-Security-Token']).toBe('T');
    expect(withToken.headers.Authorization).toContain('SignedHeaders=host;x-amz-date;x-amz-security-token,');
  });

  it('formats time and encodes query parts as the canonical form needs', () => {
    expect(amzDate(new Date(Date.UTC(2015, 7, 30, 12, 36, 0, 123)))).toBe(TIME);
    expect(awsEncode("a b/c!'()*~")).toBe('a%20b%2Fc%21%27%28%29%2A~');
  });
});
