import { memo, useState } from 'react';
import { Box, Button, Chip, IconButton, Menu, MenuItem, Typography } from '@mui/material';
import { ArrowDown, ArrowUp, ChevronDown, ChevronRight, Clock, GitBranch, Layers, Plus, Radio, Repeat, Split, Trash2 } from 'lucide-react';
import { Tooltip } from '@/components/tooltip/Tooltip';
import { hostOf, isPrivateHost } from '../model/hosts';
import { isContainer, STEP_TYPES, type Plan, type Step } from '../model/plan';
import { addGroup, addStep, deleteGroup, deleteStep, moveGroup, moveStep, stepLocation } from '../model/planEdit';
import { useVerifiedTargetsStore } from '../useVerifiedTargetsStore';
import { PlanDetail } from './PlanDetail';
import { VerifyDialog } from './VerifyDialog';

// The plan tree (data sources, thresholds, thread groups and their steps) and
// the editor of the selected piece.

export const STEP_LABELS: Record<string, string> = { http: 'HTTP', think: 'Think', loop: 'Loop', if: 'If', transaction: 'Transaction', parallel: 'Parallel', ws: 'WebSocket' };
const STEP_ICONS: Record<string, typeof Clock> = { think: Clock, loop: Repeat, if: GitBranch, transaction: Layers, parallel: Split, ws: Radio };

interface Props {
  plan: Plan;
  onChange: (plan: Plan) => void;
  selection: string | null;
  onSelect: (loc: string | null) => void;
}

function VerificationChip({ url, onOpen }: { url: string; onOpen: () => void }) {
  const host = hostOf(url);
  const cached = useVerifiedTargetsStore((s) => s.byHost[host]?.status);
  if (!host) return null;
  const status = isPrivateHost(host) ? 'exempt' : cached;
  if (!status) return null;
  if (status === 'verified') return <Chip size="small" label="verified" sx={{ height: 18, fontSize: 10, color: 'var(--color-status-success)' }} variant="outlined" />;
  if (status === 'exempt') return <Chip size="small" label="exempt" sx={{ height: 18, fontSize: 10 }} variant="outlined" />;
  return (
    <Chip
      size="small"
      label="not verified"
      variant="outlined"
      sx={{ height: 18, fontSize: 10, color: 'var(--color-status-warning)' }}
      onClick={(e) => {
        e.stopPropagation();
        onOpen();
      }}
    />
  );
}

function Actions({ children }: { children: React.ReactNode }) {
  return (
    <Box className="row-actions" sx={{ display: 'flex', opacity: 0, '.tree-row:hover &, .tree-row:focus-within &': { opacity: 1 } }}>
      {children}
    </Box>
  );
}

function Act({ title, onClick, disabled, children }: { title: string; onClick: () => void; disabled?: boolean; children: React.ReactNode }) {
  return (
    <Tooltip title={title}>
      <span>
        <IconButton
          size="small"
          aria-label={title}
          disabled={disabled}
          onClick={(e) => {
            e.stopPropagation();
            onClick();
          }}
          sx={{ p: 0.25 }}
        >
          {children}
        </IconButton>
      </span>
    </Tooltip>
  );
}

export const PlanEditor = memo(function PlanEditor({ plan, onChange, selection, onSelect }: Props) {
  const [collapsed, setCollapsed] = useState<Set<string>>(new Set());
  const [menu, setMenu] = useState<{ anchor: HTMLElement; loc: string; toElse: boolean } | null>(null);
  const [verifyUrl, setVerifyUrl] = useState<string | null>(null);
  const toggle = (loc: string) =>
    setCollapsed((c) => {
      const n = new Set(c);
      if (n.has(loc)) n.delete(loc);
      else n.add(loc);
      return n;
    });

  const row = (loc: string, depth: number, content: React.ReactNode, actions?: React.ReactNode, foldable = false) => (
    <Box
      key={loc}
      className="tree-row"
      role="treeitem"
      aria-selected={selection === loc}
      tabIndex={0}
      onClick={() => onSelect(loc)}
      onKeyDown={(e) => e.key === 'Enter' && onSelect(loc)}
      sx={{
        display: 'flex',
        alignItems: 'center',
        gap: 0.5,
        pl: `${8 + depth * 16}px`,
        pr: 0.5,
        minHeight: 28,
        cursor: 'pointer',
        fontSize: 'var(--text-sm)',
        background: selection === loc ? 'var(--color-surface-3)' : undefined,
        '&:hover': { background: 'var(--color-surface-2)' },
      }}
    >
      {foldable ? (
        <Box
          component="span"
          aria-label={collapsed.has(loc) ? 'Unfold' : 'Fold'}
          onClick={(e) => {
            e.stopPropagation();
            toggle(loc);
          }}
          sx={{ display: 'flex' }}
        >
          {collapsed.has(loc) ? <ChevronRight size={14} /> : <ChevronDown size={14} />}
        </Box>
      ) : (
        <Box sx={{ width: 14 }} />
      )}
      <Box sx={{ flex: 1, minWidth: 0, display: 'flex', alignItems: 'center', gap: 0.75, overflow: 'hidden' }}>{content}</Box>
      {actions && <Actions>{actions}</Actions>}
    </Box>
  );

  const stepRow = (s: Step, group: number, hops: { list: 'steps' | 'else'; index: number }[], depth: number, siblings: number): React.ReactNode[] => {
    const loc = stepLocation(group, hops);
    const j = hops[hops.length - 1].index;
    const Icon = STEP_ICONS[s.type];
    const label = s.name || (s.type === 'http' ? s.http?.url || '(no URL)' : STEP_LABELS[s.type] ?? s.type);
    const container = isContainer(s.type);
    const out: React.ReactNode[] = [
      row(
        loc,
        depth,
        <>
          {s.type === 'http' ? (
            <Box component="span" sx={{ fontSize: 10, fontWeight: 700, color: `var(--color-method-${String(s.http?.method ?? 'GET').toLowerCase()})` }}>{s.http?.method ?? 'GET'}</Box>
          ) : Icon ? (
            <Icon size={13} />
          ) : null}
          <Box component="span" sx={{ overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap', opacity: s.enabled === false ? 0.5 : 1 }}>
            {label}
          </Box>
          {s.type === 'http' && s.http?.url?.trim() && <VerificationChip url={s.http.url} onOpen={() => setVerifyUrl(s.http!.url)} />}
        </>,
        <>
          {container && (
            <Act title="Add step" onClick={() => setMenu({ anchor: document.activeElement as HTMLElement, loc, toElse: false })}>
              <Plus size={13} />
            </Act>
          )}
          <Act title="Move up" disabled={j === 0} onClick={() => onChange(moveStep(plan, loc, -1))}>
            <ArrowUp size={13} />
          </Act>
          <Act title="Move down" disabled={j === siblings - 1} onClick={() => onChange(moveStep(plan, loc, 1))}>
            <ArrowDown size={13} />
          </Act>
          <Act
            title="Delete"
            onClick={() => {
              onChange(deleteStep(plan, loc));
              if (selection?.startsWith(loc)) onSelect(null);
            }}
          >
            <Trash2 size={13} />
          </Act>
        </>,
        container,
      ),
    ];
    if (container && !collapsed.has(loc)) {
      (s.steps ?? []).forEach((c, k) => out.push(...stepRow(c, group, [...hops, { list: 'steps', index: k }], depth + 1, (s.steps ?? []).length)));
      if (s.type === 'if') {
        const elseLoc = `${loc}.else`;
        out.push(
          row(
            elseLoc,
            depth + 1,
            <Box component="span" sx={{ fontStyle: 'italic' }}>
              Else
            </Box>,
            <Act title="Add step" onClick={() => setMenu({ anchor: document.activeElement as HTMLElement, loc, toElse: true })}>
              <Plus size={13} />
            </Act>,
          ),
        );
        (s.if?.else ?? []).forEach((c: Step, k: number) =>
          out.push(...stepRow(c, group, [...hops, { list: 'else', index: k }], depth + 2, (s.if?.else ?? []).length)),
        );
      }
    }
    return out;
  };

  return (
    <Box sx={{ display: 'flex', height: '100%' }}>
      <Box role="tree" aria-label="Plan" sx={{ width: 280, flexShrink: 0, borderRight: '1px solid var(--color-border)', overflow: 'auto', py: 0.5 }}>
        <Box sx={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between', px: 1, py: 0.5 }}>
          <Typography sx={{ fontSize: 'var(--text-xs)', fontWeight: 700, letterSpacing: 0.5, color: 'var(--color-text-muted)' }}>PLAN</Typography>
          <Button size="small" startIcon={<Plus size={13} />} onClick={() => onChange(addGroup(plan))}>
            Add thread group
          </Button>
        </Box>
        {row('dataSources', 0, 'Data sources')}
        {row('thresholds', 0, 'Thresholds')}
        {plan.groups.map((g, i) => {
          const loc = `groups[${i}]`;
          const only = plan.groups.length === 1;
          return [
            row(
              loc,
              0,
              <Box component="span" sx={{ fontWeight: 600 }}>
                {g.name || `Group ${i + 1}`}
              </Box>,
              <>
                <Act title="Add step" onClick={() => setMenu({ anchor: document.activeElement as HTMLElement, loc, toElse: false })}>
                  <Plus size={13} />
                </Act>
                <Act title="Move up" disabled={i === 0} onClick={() => onChange(moveGroup(plan, i, -1))}>
                  <ArrowUp size={13} />
                </Act>
                <Act title="Move down" disabled={i === plan.groups.length - 1} onClick={() => onChange(moveGroup(plan, i, 1))}>
                  <ArrowDown size={13} />
                </Act>
                <Act title={only ? 'A plan needs at least one thread group' : 'Delete group'} disabled={only} onClick={() => onChange(deleteGroup(plan, i))}>
                  <Trash2 size={13} />
                </Act>
              </>,
              true,
            ),
            ...(collapsed.has(loc) ? [] : g.steps.flatMap((s, j) => stepRow(s, i, [{ list: 'steps', index: j }], 1, g.steps.length))),
          ];
        })}
      </Box>
      <Box sx={{ flex: 1, minWidth: 0, overflow: 'auto', p: 2 }}>
        <PlanDetail plan={plan} selection={selection} onChange={onChange} />
      </Box>
      <Menu open={!!menu} anchorEl={menu?.anchor} onClose={() => setMenu(null)}>
        {STEP_TYPES.map((t) => (
          <MenuItem
            key={t}
            onClick={() => {
              if (menu) onChange(addStep(plan, menu.loc, t, menu.toElse));
              setMenu(null);
            }}
          >
            {STEP_LABELS[t]}
          </MenuItem>
        ))}
      </Menu>
      {verifyUrl && <VerifyDialog open targets={[verifyUrl]} onClose={() => setVerifyUrl(null)} onVerified={() => setVerifyUrl(null)} />}
    </Box>
  );
});
