// Environments and variables: the variable engine, the environment service
// that fills and saves the environment store, and the variable scopes.
export * from './model/variables';
export * from './environmentService';
export * from './variableScopes';
export { VariableInput } from './components/VariableInput';
