// OAuth 2.0 for requests: the profiles of a workspace and their tokens, the
// grants that get them, the header a request carries, auth inherited down
// the tree, and the views of all of it.
export type { AuthSettings, ExtraParam, OAuth2ProfileModel, OAuth2TokenSet, GrantType } from './model/types';
export { OAuth2FlowError } from './model/types';
export { resolveInheritedAuth, type InheritedAuth, type AuthNode } from './model/inheritance';
export { useOAuth2Store } from './useOAuth2Store';
export { oauth2Service } from './api';
export { acquireToken, refreshTokenSet } from './tokenFlows';
export { tokenSetFromResult } from './model/mapping';
export { resolveOAuth2Header } from './authHeader';
export { useOAuth2TokenActions, type OAuth2TokenActions } from './tokenActions';
export { inheritedAuthOf, useInheritedAuth } from './inheritedAuth';
export { OAuth2ProfileDialog } from './components/OAuth2ProfileDialog';
export { ExtraParamsEditor } from './components/ExtraParamsEditor';
export { OAuth2TokenPanel } from './components/OAuth2TokenPanel';
export { OAuth2ProfileSection, InheritedOAuth2Section } from './components/OAuth2AuthSection';
export { NodeAuthPanel } from './components/NodeAuthPanel';
export { installOAuth } from './install';
