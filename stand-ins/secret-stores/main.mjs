// Runs the four stand-ins with small fixed data and prints their addresses as
// one JSON line (for end-to-end tests and trying the vault screens by hand).
import { startAws, startAzure, startHashicorp, startInfisical } from './servers.mjs';

const hashicorp = await startHashicorp({ token: 'hvs.stand-in', mounts: { secret: { 'app/api': { API_KEY: 'hc-secret-1', PORT: 8080 } } } });
const infisical = await startInfisical({ token: 'inf.stand-in', secrets: { 'proj/dev/': [['DB_PASS', 'inf-secret-1']] } });
const aws = await startAws({ region: 'us-east-1', keys: { AKIDSTANDIN: 'stand-in-secret' }, secrets: { 'prod/token': 'aws-secret-1' } });
const azure = await startAzure({
  tenant: 'tenant-1',
  clientId: 'client-1',
  clientSecret: 'azure-client-secret',
  scope: 'https://vault.azure.net/.default',
  secrets: { 'api-key': 'az-secret-1' },
});
process.stdout.write(
  JSON.stringify({ hashicorp: hashicorp.url, infisical: infisical.url, aws: aws.url, azureLogin: azure.login.url, azureVault: azure.vault.url }) + '\n',
);
const stop = async () => {
  await Promise.all([hashicorp.close(), infisical.close(), aws.close(), azure.close()]);
  process.exit(0);
};
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
