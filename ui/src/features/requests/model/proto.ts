import { qualifiedService } from '@/services/send';

// The services of a .proto text, read well enough to choose a method: each
// service block and its rpc lines, with the package in front of the
// service's name as gRPC servers route it.

export interface ProtoMethod {
  name: string;
  inputType: string;
  outputType: string;
  clientStreaming: boolean;
  serverStreaming: boolean;
}
export interface ProtoService {
  name: string;
  methods: ProtoMethod[];
}

// Option blocks inside a service may hold braces of their own, two levels deep.
const SERVICE = /service\s+(\w+)\s*\{((?:[^{}]|\{(?:[^{}]|\{[^{}]*\})*\})*)\}/g;
const METHOD = /rpc\s+(\w+)\s*\(\s*(stream\s+)?(\w[\w.]*)\s*\)\s*returns\s*\(\s*(stream\s+)?(\w[\w.]*)\s*\)/g;

export function parseProto(text: string): ProtoService[] {
  if (typeof text !== 'string' || text === '') return [];
  const out: ProtoService[] = [];
  for (const s of text.matchAll(SERVICE)) {
    const methods: ProtoMethod[] = [];
    for (const m of s[2].matchAll(METHOD))
      methods.push({ name: m[1], inputType: m[3], outputType: m[5], clientStreaming: !!m[2], serverStreaming: !!m[4] });
    out.push({ name: qualifiedService(s[1], text), methods });
  }
  return out;
}

/** The method's entry in the method list: its name and how it streams. */
export function methodLabel(m: ProtoMethod): string {
  if (m.clientStreaming && m.serverStreaming) return `${m.name} (bidi stream)`;
  if (m.clientStreaming) return `${m.name} (client stream)`;
  if (m.serverStreaming) return `${m.name} (server stream)`;
  return m.name;
}
