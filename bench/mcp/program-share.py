#!/usr/bin/env python3
# The program's own share of an MCP call, from a `perf trace` of the running
# program while bench/mcp/hops.mjs drives it (by hand, not in CI):
#   perf trace -p <pid of brevane> -e recvmsg,sendmsg,sendto -o trace.txt   (a few seconds)
#   python3 bench/mcp/program-share.py trace.txt
# Two hops, by the program's own socket calls: the POST read until the
# call's event is written to the page's bridge socket, and the page's answer
# read until the result is written to the client. The bridge socket is the
# one that most often reads a message the size of the page's answer.
import re
import statistics
import sys
from collections import Counter

line_re = re.compile(r'^\s*([\d.]+) \(\s*[\d.]*\s*(?:ms)?\): \S+/\d+ (\w+)\(fd: (\d+).*?\)\s+= (-?\d+)')
calls = []
for line in open(sys.argv[1]):
    m = line_re.match(line)
    if m:
        calls.append((float(m.group(1)), m.group(2), int(m.group(3)), int(m.group(4))))
reads = Counter(fd for _, sc, fd, n in calls if sc == 'recvmsg' and 600 <= n <= 800)
if not reads:
    sys.exit('no answer of the page in the trace')
bridge = reads.most_common(1)[0][0]
out, back = [], []
for i, (t, sc, fd, n) in enumerate(calls):
    later = calls[i + 1:i + 40]
    if sc == 'recvmsg' and fd != bridge and 400 <= n <= 600:  # a POST of the client
        # Up to the client's next request only: a ping's POST is answered without the page.
        upto = next((j for j, c in enumerate(later) if c[1] == 'recvmsg' and c[2] != bridge and c[3] > 0), len(later))
        hit = next((t2 for t2, sc2, fd2, n2 in later[:upto] if fd2 == bridge and sc2 != 'recvmsg' and 120 <= n2 <= 260), None)
        if hit is not None:
            out.append(hit - t)
    if sc == 'recvmsg' and fd == bridge and 600 <= n <= 800:  # the page's answer
        hit = next((t2 for t2, sc2, fd2, n2 in later if fd2 != bridge and sc2 != 'recvmsg' and 600 <= n2 <= 800), None)
        if hit is not None:
            back.append(hit - t)
def p99(xs):
    s = sorted(xs)
    return s[min(len(s) - 1, -(-99 * len(s) // 100) - 1)]
for name, xs in (('POST in -> page out', out), ('page answer in -> result out', back)):
    if xs:
        print(f'{name}: median {statistics.median(xs):.3f} ms, p99 {p99(xs):.3f} ms over {len(xs)} calls')
