import { Box, Table, TableBody, TableCell, TableHead, TableRow, Tooltip, Typography } from '@mui/material';
import { CounterCards } from '@/features/load-tests';
import type { TabPanelProps } from '@/stores/tabKinds/registry';
import { useHistoryStore } from '@/stores/useHistoryStore';
import { insightOf } from '../model/insight';

const H = ({ children, color }: { children: React.ReactNode; color?: string }) => (
  <Typography component="h3" sx={{ fontWeight: 600, fontSize: 'var(--text-md)', mt: 3, mb: 1, color }}>{children}</Typography>
);

export function InsightPanel(_props: TabPanelProps) {
  const entries = useHistoryStore((s) => s.entries);
  const data = insightOf(entries);
  if (!data)
    return (
      <Box sx={{ flex: 1, display: 'grid', placeItems: 'center', color: 'var(--color-text-muted)' }}>
        No request history yet. Send some requests to see insights.
      </Box>
    );
  return (
    <Box sx={{ flex: 1, overflow: 'auto', p: 3 }}>
      <CounterCards
        cards={[
          { label: 'Total Requests', value: String(data.total) },
          { label: 'Avg Response', value: `${data.avg} ms` },
          { label: 'Min', value: `${data.min} ms` },
          { label: 'Max', value: `${data.max} ms` },
        ]}
      />
      <H>Status Code Distribution</H>
      <Box sx={{ display: 'flex', height: 24, borderRadius: 'var(--radius-sm)', overflow: 'hidden' }}>
        {data.groups.map((g) => (
          <Tooltip key={g.label} title={`${g.label}: ${g.count}`}>
            <Box sx={{ flex: g.count, minWidth: 20, backgroundColor: g.colour, color: '#000', fontSize: 'var(--text-xs)', fontWeight: 700, display: 'grid', placeItems: 'center' }}>
              {g.count}
            </Box>
          </Tooltip>
        ))}
      </Box>
      <Box sx={{ display: 'flex', gap: 2, mt: 1, flexWrap: 'wrap', fontSize: 'var(--text-sm)' }}>
        {data.groups.map((g) => (
          <Box key={g.label} sx={{ display: 'flex', alignItems: 'center', gap: 0.75 }}>
            <Box sx={{ width: 8, height: 8, borderRadius: '50%', backgroundColor: g.colour }} />
            {g.label} ({g.count})
          </Box>
        ))}
      </Box>
      <H>By Method</H>
      <Table size="small">
        <TableHead>
          <TableRow><TableCell>Method</TableCell><TableCell>Count</TableCell><TableCell>Avg Time</TableCell></TableRow>
        </TableHead>
        <TableBody>
          {data.byMethod.map((m) => (
            <TableRow key={m.method}><TableCell>{m.method}</TableCell><TableCell>{m.count}</TableCell><TableCell>{m.avg} ms</TableCell></TableRow>
          ))}
        </TableBody>
      </Table>
      <H>Top Endpoints</H>
      <Table size="small">
        <TableHead>
          <TableRow><TableCell>Endpoint</TableCell><TableCell>Calls</TableCell></TableRow>
        </TableHead>
        <TableBody>
          {data.topEndpoints.map((e) => (
            <TableRow key={e.endpoint}>
              <TableCell sx={{ maxWidth: 400, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>{e.endpoint}</TableCell>
              <TableCell>{e.count}</TableCell>
            </TableRow>
          ))}
        </TableBody>
      </Table>
      {data.recentErrors.length > 0 && (
        <>
          <H color="error.main">Recent Errors</H>
          {data.recentErrors.map((e) => (
            <Box key={e.id} sx={{ display: 'flex', gap: 1.5, fontSize: 'var(--text-sm)', py: 0.5 }}>
              <Box component="b" sx={{ color: 'var(--color-status-error)' }}>
                {e.response.status === 0 ? 'ERR' : e.response.status}
              </Box>
              <span>{e.request.method}</span>
              <Box component="span" sx={{ flex: 1, minWidth: 0, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>{e.request.url}</Box>
              <span>{new Date(e.timestamp).toLocaleTimeString()}</span>
            </Box>
          ))}
        </>
      )}
    </Box>
  );
}
