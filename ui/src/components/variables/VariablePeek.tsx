import { useCallback, useEffect, useMemo, useRef, useState, type ComponentType, type ReactNode } from 'react';
import { Box, Button, IconButton, Paper, Popper, Tooltip, Typography } from '@mui/material';
import { Eye, EyeOff } from 'lucide-react';
import { writeText } from '@/platform/clipboard';
import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import { useEnvironmentStore } from '@/stores/useEnvironmentStore';
import { useUiStore } from '@/stores/useUiStore';
import { previewVariables } from '@/services/variables/engine';
import { lookupVariable, useVariableMap, type VariableLookup } from '@/services/variables/scopes';
import { collectionTree, writeCollectionVariable, writeEnvironmentVariable } from '@/services/variables/sources';

// The small panel that explains one {{reference}}: where it resolves, its
// value (editable where it lives), and for an unknown name the way to add it.

export interface PeekTarget {
  name: string;
  key: number | string;
}

export const PEEK_OPEN_MS = 350;
export const PEEK_CLOSE_MS = 250;
export const PEEK_SAVE_MS = 250;

type Anchor = (target: PeekTarget) => DOMRect | null;

/**
 * The variable-aware field the peek edits a value in. The peek is itself part
 * of that field, so the field hands itself over rather than being imported.
 */
export interface PeekFieldProps {
  value: string;
  onChange: (e: { target: { value: string } }) => void;
  onFocus?: () => void;
  onBlur?: () => void;
  multiline?: boolean;
  rows?: number;
  bordered?: boolean;
  fullWidth?: boolean;
  autoFocus?: boolean;
  readOnly?: boolean;
  placeholder?: string;
  enableVariableSuggestions?: boolean;
  collectionId?: string | null;
  ariaLabel?: string;
}
export type PeekField = ComponentType<PeekFieldProps>;

const overPeek = () => !!document.querySelector('[data-variable-peek]:hover');

export function useVariablePeek(options: { enabled: boolean; collectionId?: string | null; workspaceId?: string | null; anchor: Anchor; field: PeekField }) {
  const { enabled } = options;
  const [peek, setPeekState] = useState<PeekTarget | null>(null);
  // What was asked for last: a close with no peek shown or on its way (each key typed) asks nothing of React.
  const asked = useRef<PeekTarget | null>(null);
  const setPeek = useCallback((target: PeekTarget | null) => {
    if (target === null && asked.current === null) return;
    asked.current = target;
    setPeekState(target);
  }, []);
  const openTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const closeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const lastKey = useRef<string | null>(null);
  const editing = useRef(false);
  const pinned = useRef(false);
  const anchorRef = useRef(options.anchor);
  anchorRef.current = options.anchor;

  const clearOpen = () => {
    if (openTimer.current) clearTimeout(openTimer.current);
    openTimer.current = null;
  };
  const clearClose = () => {
    if (closeTimer.current) clearTimeout(closeTimer.current);
    closeTimer.current = null;
  };

  const close = useCallback(() => {
    clearOpen();
    clearClose();
    editing.current = false;
    pinned.current = false;
    lastKey.current = null;
    setPeek(null);
  }, [setPeek]);

  const scheduleClose = useCallback(() => {
    if (editing.current || pinned.current) return;
    clearOpen();
    lastKey.current = null;
    if (closeTimer.current) return;
    closeTimer.current = setTimeout(() => {
      closeTimer.current = null;
      if (!overPeek()) close();
    }, PEEK_CLOSE_MS);
  }, [close]);

  const hover = useCallback(
    (target: PeekTarget | null) => {
      if (!enabled || editing.current || pinned.current) return;
      if (!target) return scheduleClose();
      clearClose();
      const key = `${target.name}@${target.key}`;
      if (key === lastKey.current) return;
      lastKey.current = key;
      clearOpen();
      openTimer.current = setTimeout(() => {
        openTimer.current = null;
        setPeek(target);
      }, PEEK_OPEN_MS);
    },
    [enabled, scheduleClose, setPeek],
  );

  const dismissTransient = useCallback(() => {
    if (!editing.current && !pinned.current) close();
  }, [close]);

  useEffect(() => {
    if (!enabled) close();
  }, [enabled, close]);
  useEffect(() => () => close(), [close]);

  // A pinned peek closes on a press anywhere but itself and its field's list.
  useEffect(() => {
    if (!peek) return;
    const down = (e: MouseEvent) => {
      if (!pinned.current) return;
      const el = e.target as Element | null;
      if (el?.closest?.('[data-variable-peek], [data-variable-suggestions]')) return;
      close();
    };
    document.addEventListener('mousedown', down, true);
    return () => document.removeEventListener('mousedown', down, true);
  }, [peek, close]);

  const anchorRect = peek ? anchorRef.current(peek) : null;
  // A reference scrolled away or edited out takes the peek with it.
  useEffect(() => {
    if (peek && !anchorRect) close();
  }, [peek, anchorRect, close]);

  const popover: ReactNode =
    peek && anchorRect ? (
      <VariablePeek
        // One peek per reference: the panel keeps the field's text as its own
        // state, which the next name must not inherit.
        key={`${peek.name}@${peek.key}`}
        open
        anchorRect={() => anchorRef.current(peek) ?? anchorRect}
        name={peek.name}
        collectionId={options.collectionId}
        workspaceId={options.workspaceId}
        field={options.field}
        onRequestClose={close}
        onMouseEnter={clearClose}
        onMouseLeave={scheduleClose}
        onEditingChange={(on) => {
          editing.current = on;
          if (on) clearClose();
          else scheduleClose();
        }}
        onPin={() => (pinned.current = true)}
      />
    ) : null;

  return { peek, popover, hover, scheduleClose, close, dismissTransient, isHeld: () => editing.current || pinned.current };
}

function badgeOf(l: VariableLookup): { label: string; bg: string; fg: string } {
  switch (l.scope) {
    case 'environment':
      return { label: `Environment · ${l.environmentName ?? ''}`.trim(), bg: 'var(--color-var-highlight)', fg: 'var(--color-surface-1)' };
    case 'collection':
      return { label: `Collection · ${l.collectionName ?? ''}`.trim(), bg: 'var(--color-link)', fg: 'var(--color-surface-1)' };
    case 'dynamic':
      return { label: 'Dynamic', bg: 'var(--color-text-muted)', fg: 'var(--color-surface-1)' };
    case 'vault':
      return { label: `Vault · ${l.vaultName ?? ''}`.trim(), bg: 'var(--color-status-error)', fg: 'var(--color-surface-1)' };
    default:
      return { label: 'Unresolved', bg: 'var(--color-border)', fg: 'var(--color-text-secondary)' };
  }
}

/** Rows of a multi-line value field: started blocks of 50 characters per line, 1 to 4. */
export function peekRows(text: string): number {
  const n = text.split('\n').reduce((sum, line) => sum + Math.max(1, Math.ceil(line.length / 50)), 0);
  return Math.min(4, Math.max(1, n));
}

export function VariablePeek(props: {
  open: boolean;
  anchorRect: () => DOMRect;
  name: string;
  collectionId?: string | null;
  workspaceId?: string | null;
  field: PeekField;
  onRequestClose: () => void;
  onMouseEnter?: () => void;
  onMouseLeave?: () => void;
  onEditingChange?: (on: boolean) => void;
  onPin?: () => void;
}) {
  const { name, collectionId, workspaceId, field: Field } = props;
  const environments = useEnvironmentStore((s) => s.environments);
  const activeEnvId = useEnvironmentStore((s) => s.activeEnvironmentId);
  const nodes = collectionTree()((s) => s.nodes);
  const look = useMemo(
    () => lookupVariable(name, collectionId, workspaceId),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [name, collectionId, workspaceId, environments, activeEnvId, nodes],
  );
  const map = useVariableMap(collectionId, workspaceId);
  const activeEnv = environments.find((e) => e.id === activeEnvId);
  const [text, setText] = useState(look.value);
  const [shown, setShown] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  const saved = useRef<string | symbol>(look.value);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const textRef = useRef(text);
  textRef.current = text;

  const editable = look.scope === 'environment' || look.scope === 'collection';
  const secret = look.scope === 'vault' || look.secret === true;

  const commit = useCallback(() => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    const value = textRef.current;
    if (!editable || value === saved.current) return;
    saved.current = value;
    if (look.scope === 'environment' && look.environmentId) {
      setError(null);
      void writeEnvironmentVariable(look.environmentId, name, value).catch(() => {});
    } else if (look.scope === 'collection' && look.collectionRootId) {
      writeCollectionVariable(look.collectionRootId, name, value).then(
        () => setError(null),
        (err) => {
          // Nothing equals a fresh symbol, so the next commit writes again.
          saved.current = Symbol('unsaved');
          setError(err instanceof Error ? err.message : String(err));
        },
      );
    }
  }, [editable, look, name]);

  useEffect(() => () => commit(), [commit]);

  const edit = (value: string) => {
    setText(value);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(commit, PEEK_SAVE_MS);
  };

  const fieldKeys = (e: React.KeyboardEvent) => {
    e.stopPropagation();
    if (editable && (e.key === 'Enter' || e.key === 'Escape') && !e.shiftKey) {
      e.preventDefault();
      commit();
      props.onRequestClose();
    }
  };
  const focusProps = {
    onFocus: () => props.onEditingChange?.(true),
    onBlur: () => {
      commit();
      props.onEditingChange?.(false);
    },
  };

  const badge = badgeOf(look);
  const refColour =
    look.scope === 'unknown' ? 'var(--color-var-unresolved)' : look.scope === 'vault' ? 'var(--color-var-vault)' : 'var(--color-var-highlight)';
  const resolvedLine = (() => {
    if (look.scope === 'unknown' || look.scope === 'dynamic' || secret || !text.includes('{{')) return null;
    const masked: Record<string, unknown> = Object.assign(Object.create(null), map);
    for (const k of Object.keys(masked)) if (k.startsWith('vault:')) masked[k] = '••••';
    for (const e of activeEnv ? Object.values(activeEnv.variables ?? {}) : []) if (e.secret && e.key in masked) masked[e.key] = '••••';
    return previewVariables(text, masked, [name]);
  })();

  const openEnvironment = () => {
    commit();
    const id = look.environmentId!;
    const tabs = useRequestTabsStore.getState();
    const open = tabs.tabs.find((t) => t.kind === 'environment' && t.meta?.environmentId === id);
    if (open) tabs.setActiveTab(open.id);
    else tabs.openTab({ kind: 'environment', name: look.environmentName || 'Environment', meta: { environmentId: id, workspaceId } });
    useUiStore.getState().setActiveView('request');
    props.onRequestClose();
  };
  const openCollection = () => {
    commit();
    const id = look.collectionRootId!;
    useUiStore.getState().setCollectionPanelState(id, { detailTab: 'variables' });
    useUiStore.getState().openCollectionTab(id);
    props.onRequestClose();
  };

  const footerButton = { fontSize: 'var(--text-xs)', textTransform: 'none', py: 0.25, minWidth: 0 } as const;

  return (
    <Popper open={props.open} placement="bottom-start" anchorEl={{ getBoundingClientRect: props.anchorRect, nodeType: 1 } as unknown as HTMLElement} sx={{ zIndex: 1500 }}>
      <Paper
        data-variable-peek
        data-testid="variable-peek"
        elevation={8}
        onMouseEnter={props.onMouseEnter}
        onMouseLeave={props.onMouseLeave}
        onMouseDown={() => props.onPin?.()}
        sx={{ width: 340, minHeight: 100, mt: 0.5, p: 1.25, border: '1px solid var(--color-border)', backgroundColor: 'var(--color-surface-1)' }}
      >
        <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, mb: 1 }}>
          <Typography sx={{ flex: 1, minWidth: 0, fontFamily: 'var(--font-mono, monospace)', fontSize: 'var(--text-sm)', color: refColour }} noWrap>
            {`{{${name}}}`}
          </Typography>
          <Box
            component="span"
            data-testid="variable-peek-scope"
            sx={{ px: 0.75, py: '1px', borderRadius: 1, fontSize: 'var(--text-xs)', fontWeight: 600, backgroundColor: badge.bg, color: badge.fg, whiteSpace: 'nowrap' }}
          >
            {badge.label}
          </Box>
        </Box>

        {look.scope === 'dynamic' ? (
          <Typography sx={{ fontSize: 'var(--text-sm)', color: 'var(--color-text-secondary)' }}>
            {look.value || 'Dynamic variable, evaluated at send time.'}
          </Typography>
        ) : look.scope === 'unknown' ? (
          <>
            <Box onKeyDown={(e) => e.stopPropagation()}>
              <Field
                value={text}
                onChange={(e) => setText(e.target.value)}
                multiline
                rows={peekRows(text)}
                bordered
                fullWidth
                autoFocus
                placeholder="Value"
                enableVariableSuggestions
                collectionId={collectionId}
                ariaLabel="Value"
                {...focusProps}
                onBlur={() => props.onEditingChange?.(false)}
              />
            </Box>
            <Box sx={{ display: 'flex', flexDirection: 'column', gap: 0.5, mt: 1 }}>
              <Button
                size="small"
                variant="outlined"
                disabled={!activeEnv}
                onClick={() => {
                  void writeEnvironmentVariable(activeEnv!.id, name, text, { enable: true }).catch(() => {});
                  props.onRequestClose();
                }}
                sx={footerButton}
              >
                {activeEnv ? `Add to environment "${activeEnv.name}"` : 'No active environment'}
              </Button>
              <Button
                size="small"
                variant="outlined"
                disabled={!collectionRootOfNode(collectionId)}
                onClick={() => {
                  const root = collectionRootOfNode(collectionId)!;
                  writeCollectionVariable(root, name, text, { enable: true }).then(props.onRequestClose, (err) =>
                    setError(err instanceof Error ? err.message : String(err)),
                  );
                }}
                sx={footerButton}
              >
                Add to collection variables
              </Button>
            </Box>
          </>
        ) : secret ? (
          <Box sx={{ display: 'flex', alignItems: 'flex-start', gap: 0.5 }} onKeyDown={fieldKeys}>
            {shown ? (
              <Field value={text} onChange={(e) => edit(e.target.value)} multiline rows={peekRows(text)} bordered fullWidth readOnly={look.scope === 'vault'} ariaLabel="Value" {...focusProps} />
            ) : (
              <Box
                component="input"
                type="password"
                aria-label="Value"
                value={text}
                readOnly={look.scope === 'vault'}
                onChange={(e: React.ChangeEvent<HTMLInputElement>) => edit(e.target.value)}
                {...focusProps}
                sx={{ flex: 1, height: 30, px: 1, border: '1px solid var(--color-control-border)', borderRadius: 'var(--radius-sm, 4px)', backgroundColor: 'var(--color-input-bg, var(--color-surface-0))', color: 'var(--color-text-primary)', outline: 'none' }}
              />
            )}
            <IconButton size="small" aria-label={shown ? 'Hide' : 'Show'} onClick={() => setShown((s) => !s)}>
              {shown ? <EyeOff size={14} /> : <Eye size={14} />}
            </IconButton>
          </Box>
        ) : (
          <Box onKeyDown={fieldKeys}>
            <Field
              value={text}
              onChange={(e) => edit(e.target.value)}
              multiline
              rows={peekRows(text)}
              bordered
              fullWidth
              placeholder="Value"
              enableVariableSuggestions
              collectionId={collectionId}
              ariaLabel="Value"
              {...focusProps}
            />
          </Box>
        )}

        {resolvedLine !== null ? (
          <Tooltip title="Resolved value">
            <Typography data-testid="variable-peek-resolved" noWrap sx={{ mt: 0.75, fontFamily: 'var(--font-mono, monospace)', fontSize: 'var(--text-xs)', color: 'var(--color-text-muted)' }}>
              = {resolvedLine}
            </Typography>
          </Tooltip>
        ) : null}
        {error ? <Typography sx={{ mt: 0.75, fontSize: 'var(--text-xs)', color: 'var(--color-status-error)' }}>Not saved: {error}</Typography> : null}

        {look.scope === 'environment' || look.scope === 'collection' || look.scope === 'vault' ? (
          <Box sx={{ display: 'flex', gap: 1, mt: 1, justifyContent: 'flex-end' }}>
            <Button
              size="small"
              sx={footerButton}
              onClick={() => {
                void writeText(text).catch(() => {});
                setCopied(true);
                setTimeout(() => setCopied(false), 1200);
              }}
            >
              {copied ? 'Copied' : 'Copy value'}
            </Button>
            {look.scope === 'environment' ? (
              <Button size="small" sx={footerButton} onClick={openEnvironment}>
                Open environment
              </Button>
            ) : null}
            {look.scope === 'collection' ? (
              <Button size="small" sx={footerButton} onClick={openCollection}>
                Open collection variables
              </Button>
            ) : null}
          </Box>
        ) : null}
      </Paper>
    </Popper>
  );
}

function collectionRootOfNode(nodeId: string | null | undefined): string | null {
  if (!nodeId) return null;
  return collectionTree().getState().getRootId(nodeId) ?? null;
}
