import { useEffect, useState, type ReactNode } from 'react';
import { Box, Button, Checkbox, CircularProgress, FormControlLabel, IconButton, Switch, TextField, Typography } from '@mui/material';
import { Activity, ChevronDown, ChevronRight, Copy, Eye, EyeOff } from 'lucide-react';
import { AppDialog } from '@/components/AppDialog';
import { Tooltip } from '@/components/tooltip/Tooltip';
import { useMcpSettingsStore } from '../useMcpSettingsStore';
import { useMcpActivityStore } from '../activity';
import {
  addToClaudeCode,
  applyMcpPort,
  copyText,
  loadMcpSettings,
  regenerateMcpToken,
  removeFromClaudeCode,
  setMcpAllowDeletes,
  setMcpEnabled,
} from '../mcpSettingsActions';
import { DISCONNECT_COMMAND, TOKEN_MASK, connectCommand, desktopConfig, projectConfig, snippetPort } from '../snippets';
import { McpActivityDialog } from './McpActivityDialog';

const mono = { fontFamily: 'var(--font-mono)', fontSize: 12, lineHeight: 1.5 } as const;
const muted = { fontSize: 12, color: 'var(--color-text-muted)' } as const;

function Heading({ children, action }: { children: ReactNode; action?: ReactNode }) {
  return (
    <Box sx={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between', minHeight: 32 }}>
      <Typography component="h3" sx={{ fontSize: 13, fontWeight: 600, color: 'text.primary' }}>
        {children}
      </Typography>
      {action}
    </Box>
  );
}

/** A preformatted box with a Copy button in its corner. */
function CodeBlock({ text, shown, label }: { text: string; shown?: string; label?: ReactNode }) {
  return (
    <Box sx={{ mt: '8px' }}>
      {label && <Typography sx={{ ...muted, mb: '4px' }}>{label}</Typography>}
      <Box sx={{ position: 'relative' }}>
        <Box
          component="pre"
          sx={{
            ...mono,
            m: 0,
            p: '8px 36px 8px 10px',
            whiteSpace: 'pre-wrap',
            wordBreak: 'break-word',
            overflowWrap: 'anywhere',
            borderRadius: '6px',
            border: '1px solid',
            borderColor: 'divider',
            backgroundColor: 'var(--color-surface-2)',
            color: 'text.primary',
          }}
        >
          {shown ?? text}
        </Box>
        <Box sx={{ position: 'absolute', top: 4, right: 4 }}>
          <Tooltip title="Copy">
            <IconButton size="small" aria-label="Copy" onClick={() => void copyText(text)}>
              <Copy size={14} />
            </IconButton>
          </Tooltip>
        </Box>
      </Box>
    </Box>
  );
}

/** "AI access (MCP)": the local endpoint's switch, port, token, permissions and client set-up. */
export function McpSettingsDialog() {
  const { dialogOpen, status, token, tokenRevealed, portDraft, busy, error, closeDialog, setTokenRevealed, setPortDraft } =
    useMcpSettingsStore();
  const activity = useMcpActivityStore((s) => s.entries.length);
  const [confirming, setConfirming] = useState(false);
  const [desktopOpen, setDesktopOpen] = useState(false);
  const [activityOpen, setActivityOpen] = useState(false);

  useEffect(() => {
    if (dialogOpen) {
      void loadMcpSettings();
    } else {
      setConfirming(false);
      setDesktopOpen(false);
      setActivityOpen(false);
    }
  }, [dialogOpen]);

  if (!dialogOpen) return null;
  const running = status?.status === 'running';
  const port = snippetPort(status);
  const caption = running ? (
    <Typography sx={muted}>{`Running on http://127.0.0.1:${status.port} · ${status.registeredTools ?? 0} tools`}</Typography>
  ) : status?.status === 'error' ? (
    <Typography sx={{ fontSize: 12, color: 'error.main' }}>{status.message || 'Failed to start.'}</Typography>
  ) : status === null ? (
    // Not known yet: neither on nor off until the first status comes.
    <Typography sx={muted}>&nbsp;</Typography>
  ) : (
    <Typography sx={muted}>Off — Claude Code and other MCP clients can&apos;t reach Brevane.</Typography>
  );
  const regenerate = () => {
    if (!confirming) {
      setConfirming(true);
      return;
    }
    setConfirming(false);
    void regenerateMcpToken();
  };

  return (
    <>
      <AppDialog
        open
        onClose={closeDialog}
        width="lg"
        title="AI access (MCP)"
        footer={
          <Box sx={{ display: 'flex', width: '100%', justifyContent: 'space-between' }}>
            <Button startIcon={<Activity size={14} />} onClick={() => setActivityOpen(true)}>
              {activity > 0 ? `Recent activity (${activity})` : 'Recent activity'}
            </Button>
            <Button variant="contained" onClick={closeDialog}>
              Close
            </Button>
          </Box>
        }
      >
        <Box sx={{ display: 'grid', gridTemplateColumns: { xs: '1fr', md: '1fr 1fr' }, gap: '24px' }}>
          {error && (
            <Typography role="alert" sx={{ gridColumn: '1 / -1', fontSize: 13, color: 'error.main', whiteSpace: 'pre-wrap' }}>
              {error}
            </Typography>
          )}
          <Box sx={{ display: 'flex', flexDirection: 'column', gap: '16px', minWidth: 0 }}>
            <Box>
              <Heading
                action={
                  <Switch
                    checked={running}
                    disabled={busy}
                    onChange={(e) => void setMcpEnabled(e.target.checked)}
                    slotProps={{ input: { 'aria-label': 'Enable AI access' } }}
                  />
                }
              >
                Enable AI access
              </Heading>
              {caption}
            </Box>
            <Box>
              <Heading>Port</Heading>
              <Box sx={{ display: 'flex', gap: '8px', mt: '4px' }}>
                <TextField
                  size="small"
                  type="number"
                  value={portDraft}
                  disabled={busy}
                  onChange={(e) => setPortDraft(e.target.value)}
                  slotProps={{ htmlInput: { 'aria-label': 'Port', min: 1024, max: 65535 } }}
                  sx={{ width: 140 }}
                />
                <Button variant="outlined" disabled={busy} onClick={() => void applyMcpPort()}>
                  Apply
                </Button>
              </Box>
              <Typography sx={{ ...muted, mt: '4px' }}>Restarts the server.</Typography>
            </Box>
            <Box>
              <Heading>Token</Heading>
              <Box sx={{ display: 'flex', alignItems: 'center', gap: '4px', mt: '4px' }}>
                <Box
                  data-testid="mcp-token"
                  sx={{
                    ...mono,
                    flex: 1,
                    minWidth: 0,
                    p: '6px 10px',
                    borderRadius: '6px',
                    border: '1px solid',
                    borderColor: 'divider',
                    backgroundColor: 'var(--color-surface-2)',
                    overflow: 'hidden',
                    textOverflow: 'ellipsis',
                    whiteSpace: 'nowrap',
                  }}
                >
                  {tokenRevealed ? token || '—' : TOKEN_MASK}
                </Box>
                <Tooltip title={tokenRevealed ? 'Hide' : 'Reveal'}>
                  <IconButton size="small" aria-label={tokenRevealed ? 'Hide' : 'Reveal'} onClick={() => setTokenRevealed(!tokenRevealed)}>
                    {tokenRevealed ? <EyeOff size={14} /> : <Eye size={14} />}
                  </IconButton>
                </Tooltip>
                <Tooltip title="Copy token">
                  <IconButton size="small" aria-label="Copy token" onClick={() => void copyText(token)}>
                    <Copy size={14} />
                  </IconButton>
                </Tooltip>
                <Button size="small" color={confirming ? 'error' : 'primary'} disabled={busy} onClick={regenerate}>
                  {confirming ? 'Confirm regenerate?' : 'Regenerate'}
                </Button>
              </Box>
            </Box>
            <Box>
              <Heading>Permissions</Heading>
              <FormControlLabel
                control={
                  <Checkbox
                    size="small"
                    checked={status?.allowDeletes === true}
                    disabled={busy}
                    onChange={(e) => void setMcpAllowDeletes(e.target.checked)}
                  />
                }
                label={<Typography sx={{ fontSize: 13 }}>Allow AI to delete requests, folders, environments and snapshots</Typography>}
              />
            </Box>
          </Box>
          <Box sx={{ minWidth: 0 }}>
            <Heading>Connect Claude Code</Heading>
            <CodeBlock
              text={connectCommand(port, token)}
              shown={tokenRevealed ? undefined : connectCommand(port, TOKEN_MASK)}
            />
            <CodeBlock label="Disconnect" text={DISCONNECT_COMMAND} />
            <Box sx={{ display: 'flex', gap: '8px', mt: '12px', flexWrap: 'wrap' }}>
              <Button
                variant="contained"
                disabled={!running || busy}
                onClick={() => void addToClaudeCode()}
                startIcon={busy ? <CircularProgress size={12} color="inherit" /> : undefined}
              >
                Add to Claude Code
              </Button>
              <Button variant="outlined" color="error" disabled={busy} onClick={() => void removeFromClaudeCode()}>
                Remove from Claude Code
              </Button>
            </Box>
            <Typography sx={{ ...muted, mt: '6px' }}>
              Claude Code takes the token only on its command line, where other users of this computer can see it while
              the command runs. To keep it off the command line, use the .mcp.json form below.
            </Typography>
            <CodeBlock
              label={
                <>
                  .mcp.json — set BREVANE_MCP_TOKEN in the shell that runs <code>claude</code>
                </>
              }
              text={projectConfig(port)}
            />
            <Button
              size="small"
              sx={{ mt: '8px' }}
              startIcon={desktopOpen ? <ChevronDown size={14} /> : <ChevronRight size={14} />}
              onClick={() => setDesktopOpen(!desktopOpen)}
            >
              Claude Desktop app (stdio only)
            </Button>
            {desktopOpen && (
              <Box>
                <Typography sx={{ ...muted, mt: '4px' }}>
                  Claude Desktop only speaks stdio, so it bridges through <code>mcp-remote</code>. Add this to
                  claude_desktop_config.json and set BREVANE_MCP_TOKEN to the token above.
                </Typography>
                <CodeBlock text={desktopConfig(port)} />
              </Box>
            )}
          </Box>
        </Box>
      </AppDialog>
      <McpActivityDialog open={activityOpen} onClose={() => setActivityOpen(false)} />
    </>
  );
}
