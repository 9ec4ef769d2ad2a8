// What the kernel says of a process tree's processes: CPU time, time spent
// ready to run but waiting for a core, niceness, scheduling policy and the
// cores allowed. A bench takes a snapshot before and after a run and reads
// the difference, so that two ways of doing the same work (the window's app
// and kelvra-bridge) can be compared on what their tools were given, not only
// on how long they took.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';

const TICK = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim()) || 100;
const POLICIES = ['other', 'fifo', 'rr', 'batch', 'iso', 'idle', 'deadline'];

/** Every process as { pid, ppid, comm }. */
export function processTable() {
  return execFileSync('ps', ['-e', '-o', 'pid=,ppid=,comm='], { encoding: 'utf8' }).trim().split('\n')
    .map((l) => l.trim().split(/\s+/)).map(([pid, ppid, ...comm]) => ({ pid: Number(pid), ppid: Number(ppid), comm: comm.join(' ') }));
}

/** The processes under `roots` (and the roots), from one process table. */
export function treeOf(roots, table = processTable()) {
  const mine = new Set(roots);
  for (let grew = true; grew;) {
    grew = false;
    for (const r of table) if (mine.has(r.ppid) && !mine.has(r.pid)) { mine.add(r.pid); grew = true; }
  }
  return table.filter((r) => mine.has(r.pid));
}

/**
 * One process (or, given its folder under /proc/<pid>/task, one thread): { pid, comm, cpu (s, user + system), user, system, faults
 * (page faults, minor and major), migrations (moves to another core),
 * runNs (on a core),
 * waitNs (ready, waiting for a core), nice, policy, cpus (allowed list),
 * group (the session's scheduling group), voluntary / involuntary context
 * switches }, or null once it is gone.
 */
export function sample(pid, dir = `/proc/${pid}`) {
  try {
    const stat = fs.readFileSync(`${dir}/stat`, 'utf8');
    const comm = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
    const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    const [runNs, waitNs] = fs.readFileSync(`${dir}/schedstat`, 'utf8').trim().split(' ').map(Number);
    const status = fs.readFileSync(`${dir}/status`, 'utf8');
    const field = (name) => new RegExp(`^${name}:\\s*(.*)$`, 'm').exec(status)?.[1] ?? '';
    let group = '';
    try {
      group = fs.readFileSync(`/proc/${pid}/autogroup`, 'utf8').split(' ')[0].replace('/autogroup-', '');
    } catch {
      // a kernel without autogroups
    }
    let migrations = 0;
    try {
      migrations = Number(/^se\.nr_migrations\s*:\s*(\d+)/m.exec(fs.readFileSync(`${dir}/sched`, 'utf8'))?.[1] ?? 0);
    } catch {
      // a kernel without scheduler statistics
    }
    return {
      pid,
      comm,
      cpu: (Number(f[11]) + Number(f[12])) / TICK,
      user: Number(f[11]) / TICK,
      system: Number(f[12]) / TICK,
      faults: Number(f[7]) + Number(f[9]),
      migrations,
      runNs,
      waitNs,
      nice: Number(f[16]),
      policy: POLICIES[Number(f[38])] ?? f[38],
      cpus: field('Cpus_allowed_list'),
      // The kernel's scheduling group of the process's session: the CPU is
      // shared fairly between such groups first, then within each.
      group,
      voluntary: Number(field('voluntary_ctxt_switches')),
      involuntary: Number(field('nonvoluntary_ctxt_switches')),
    };
  } catch {
    return null;
  }
}

/** Samples of the processes named `comm` under `roots`, by pid. */
export function snapshot(roots, comm) {
  const out = new Map();
  for (const p of treeOf(roots)) {
    if (comm && p.comm !== comm) continue;
    const s = sample(p.pid);
    if (s) out.set(p.pid, s);
  }
  return out;
}

/**
 * What the processes of `after` did since `before` (a process new in
 * `after` counts from nothing): summed CPU seconds (and their user and
 * system parts), page faults, moves between cores, seconds on a core and
 * waiting for one, voluntary switches (sleeps) and involuntary ones, and the nice values, policies,
 * allowed cores and scheduling groups seen.
 */
export function difference(before, after) {
  const d = { processes: after.size, cpu: 0, user: 0, system: 0, faults: 0, migrations: 0, run: 0, wait: 0, voluntary: 0, involuntary: 0, nice: new Set(), policy: new Set(), cpus: new Set(), group: new Set() };
  for (const [pid, a] of after) {
    const b = before.get(pid) ?? { cpu: 0, user: 0, system: 0, faults: 0, migrations: 0, runNs: 0, waitNs: 0, voluntary: 0, involuntary: 0 };
    d.cpu += a.cpu - b.cpu;
    d.user += a.user - b.user;
    d.system += a.system - b.system;
    d.faults += a.faults - b.faults;
    d.migrations += a.migrations - b.migrations;
    d.run += (a.runNs - b.runNs) / 1e9;
    d.wait += (a.waitNs - b.waitNs) / 1e9;
    d.voluntary += a.voluntary - b.voluntary;
    d.involuntary += a.involuntary - b.involuntary;
    d.nice.add(a.nice);
    d.policy.add(a.policy);
    d.cpus.add(a.cpus);
    d.group.add(a.group);
  }
  return d;
}

/** The environment of a process as a map (empty when it can't be read). */
export function environment(pid) {
  try {
    return new Map(fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').filter(Boolean).map((kv) => {
      const at = kv.indexOf('=');
      return [kv.slice(0, at), kv.slice(at + 1)];
    }));
  } catch {
    return new Map();
  }
}

/** The names whose values differ between two environments, with both values. */
export function environmentDifference(a, b) {
  const out = [];
  for (const k of new Set([...a.keys(), ...b.keys()])) {
    if (a.get(k) !== b.get(k)) out.push(`${k}=${a.get(k) ?? '(unset)'} | ${b.get(k) ?? '(unset)'}`);
  }
  return out.sort();
}

/** Samples of every process in the scheduling group `group`, by pid. */
export function groupSnapshot(group) {
  const out = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    let g = '';
    try {
      g = fs.readFileSync(`/proc/${name}/autogroup`, 'utf8').split(' ')[0].replace('/autogroup-', '');
    } catch {
      continue;
    }
    if (g !== group) continue;
    const s = sample(Number(name));
    if (s) out.set(s.pid, s);
  }
  return out;
}

/** CPU seconds by command name between two snapshots, largest first: "name 1.23 s". */
export function cpuByName(before, after, skip = new Set()) {
  const by = new Map();
  for (const [pid, a] of after) {
    if (skip.has(a.comm)) continue;
    const cpu = a.cpu - (before.get(pid)?.cpu ?? 0);
    by.set(a.comm, (by.get(a.comm) ?? 0) + cpu);
  }
  return [...by].filter(([, c]) => c >= 0.05).sort((x, y) => y[1] - x[1]).map(([n, c]) => `${n} ${c.toFixed(2)} s`);
}

/**
 * Samples of the threads of process `pid`, by thread id (a thread's name is
 * its comm; the process's first thread is named "main").
 */
export function threadSnapshot(pid) {
  const out = new Map();
  let tids = [];
  try {
    tids = fs.readdirSync(`/proc/${pid}/task`);
  } catch {
    return out;
  }
  for (const tid of tids) {
    const s = sample(Number(tid), `/proc/${pid}/task/${tid}`);
    if (s && s.pid === pid) s.comm = 'main';
    if (s) out.set(s.pid, s);
  }
  return out;
}

/**
 * The threads that ran between two thread snapshots, busiest first:
 * "name CPU-s / s waiting for a core" (threads of one name summed).
 */
export function threadsByName(before, after, top = 4) {
  const by = new Map();
  for (const [tid, a] of after) {
    const b = before.get(tid) ?? { cpu: 0, waitNs: 0 };
    const t = by.get(a.comm) ?? { cpu: 0, wait: 0, n: 0 };
    t.cpu += a.cpu - b.cpu;
    t.wait += (a.waitNs - b.waitNs) / 1e9;
    t.n += 1;
    by.set(a.comm, t);
  }
  return [...by].filter(([, t]) => t.cpu >= 0.01 || t.wait >= 0.01).sort((x, y) => y[1].cpu - x[1].cpu).slice(0, top)
    .map(([n, t]) => `${n}${t.n > 1 ? ` ×${t.n}` : ''} ${t.cpu.toFixed(2)} s / ${t.wait.toFixed(2)} s`);
}
