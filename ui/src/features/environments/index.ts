// Environments: the environment service that fills and saves the environment
// store, and (for the areas that resolve text) the variable engine and scopes,
// which live below every area in services/variables.
export * from '@/services/variables/engine';
export * from './environmentService';
export * from '@/services/variables/scopes';
