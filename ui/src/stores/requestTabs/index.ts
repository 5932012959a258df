export * from './model';
export * from './useRequestTabsStore';
