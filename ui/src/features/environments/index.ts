// Environments and variables: the variable engine and, with it, the
// environment store's UI side.
export * from './model/variables';
