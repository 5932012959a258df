// The console's text tools: plain functions over the editor's text.
export * from './statements';
export * from './completionContext';
export * from './sqlTools';
export * from './sqlCompletion';
