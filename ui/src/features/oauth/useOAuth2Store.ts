import { create } from 'zustand';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import { oauth2Service } from './api';
import { saveArgsFromProfile, saveTokensArgs } from './model/mapping';
import type { OAuth2ProfileModel, OAuth2TokenSet } from './model/types';

// The profiles of the active workspace and each one's token set. The store
// changes first; the database follows, and a failed write is only logged.
// Token requests under way are kept per profile, so a sign-in awaited for one
// profile leaves the buttons of every other profile as they are.

/** A token request under way for one profile. */
export interface OAuth2PendingRequest {
  /** Set while the sign-in in the user's browser is awaited: the name that cancels that wait. */
  waitId?: string;
}

export interface OAuth2Store {
  profiles: OAuth2ProfileModel[];
  tokens: Record<string, OAuth2TokenSet>;
  pending: Record<string, OAuth2PendingRequest>;
  /** The last failed token request's text, by profile. */
  requestErrors: Record<string, string>;
  /** Marks a request under way for the profile; false when one already is. */
  beginRequest(profileId: string): boolean;
  setRequestWait(profileId: string, waitId: string): void;
  /** Ends the profile's request, with its failure text or none. */
  endRequest(profileId: string, error: string | null): void;
  loadProfiles(profiles: OAuth2ProfileModel[]): void;
  loadTokens(tokens: Record<string, OAuth2TokenSet>): void;
  addProfile(profile: Omit<OAuth2ProfileModel, 'id'> & { id?: string }): string;
  updateProfile(id: string, changes: Partial<OAuth2ProfileModel>): void;
  removeProfile(id: string): void;
  setTokenSet(profileId: string, set: OAuth2TokenSet): void;
  clearTokenSet(profileId: string): void;
  reset(): void;
}

const warn = (what: string) => (err: unknown) => console.warn(what, err);
const persistProfile = (p: OAuth2ProfileModel) =>
  void oauth2Service.saveProfile(saveArgsFromProfile(p)).catch(warn('Failed to persist OAuth2 profile:'));

const without = <T>(map: Record<string, T>, key: string): Record<string, T> => {
  const next = { ...map };
  delete next[key];
  return next;
};

export const useOAuth2Store = create<OAuth2Store>()((set, get) => ({
  profiles: [],
  tokens: {},
  pending: {},
  requestErrors: {},
  beginRequest: (profileId) => {
    if (get().pending[profileId]) return false;
    set((s) => ({ pending: { ...s.pending, [profileId]: {} }, requestErrors: without(s.requestErrors, profileId) }));
    return true;
  },
  setRequestWait: (profileId, waitId) => {
    if (!get().pending[profileId]) return;
    set((s) => ({ pending: { ...s.pending, [profileId]: { waitId } } }));
  },
  endRequest: (profileId, error) =>
    set((s) => ({
      pending: without(s.pending, profileId),
      requestErrors: error === null ? without(s.requestErrors, profileId) : { ...s.requestErrors, [profileId]: error },
    })),
  loadProfiles: (profiles) => set({ profiles }),
  loadTokens: (tokens) => set({ tokens }),
  addProfile: (profile) => {
    const id = crypto.randomUUID();
    const workspaceId = profile.workspaceId ?? useWorkspaceStore.getState().activeWorkspaceId ?? undefined;
    const added: OAuth2ProfileModel = { ...profile, id };
    if (workspaceId) added.workspaceId = workspaceId;
    else delete added.workspaceId;
    set((s) => ({ profiles: [...s.profiles, added] }));
    persistProfile(added);
    return id;
  },
  updateProfile: (id, changes) => {
    const current = get().profiles.find((p) => p.id === id);
    if (!current) return;
    const merged = { ...current, ...changes, id };
    set((s) => ({ profiles: s.profiles.map((p) => (p.id === id ? merged : p)) }));
    persistProfile(merged);
  },
  removeProfile: (id) => {
    set((s) => {
      const tokens = { ...s.tokens };
      delete tokens[id];
      return { profiles: s.profiles.filter((p) => p.id !== id), tokens };
    });
    void oauth2Service.deleteProfile(id).catch(warn('Failed to delete OAuth2 profile:'));
  },
  setTokenSet: (profileId, tokenSet) => {
    set((s) => ({ tokens: { ...s.tokens, [profileId]: tokenSet } }));
    void oauth2Service.saveTokens(saveTokensArgs(profileId, tokenSet)).catch(warn('Failed to persist OAuth2 token:'));
  },
  clearTokenSet: (profileId) => {
    set((s) => {
      const tokens = { ...s.tokens };
      delete tokens[profileId];
      return { tokens };
    });
    void oauth2Service.clearTokens(profileId).catch(warn('Failed to clear OAuth2 token:'));
  },
  reset: () => set({ profiles: [], tokens: {} }),
}));
