export function platformName(nav: Navigator = navigator): string {
  const data = (nav as Navigator & { userAgentData?: { platform?: string } }).userAgentData;
  return data?.platform || nav.platform || nav.userAgent || '';
}
export const isMacPlatform = (nav?: Navigator) => /mac/i.test(platformName(nav));
export const modifierLabel = (nav?: Navigator) => (isMacPlatform(nav) ? '⌘' : 'Ctrl+');
