#!/usr/bin/env python3
"""Rebuild gels_coarse.csv and gels_coarse_origin.csv, the gel spectra of the library.

Usage:
    build_gels.py --filters-repo DIR --colour-repo DIR --photobiology-repo DIR
                  [--out DIR] [--report FILE]

Each DIR is a clone (work tree) or a bare git directory of:
    --filters-repo       eosti/color-filter-sds        (MIT)
    --colour-repo        colour-science/colour         (BSD-3-Clause)
    --photobiology-repo  aphalo/photobiologyFilters    (GPL >= 2; one data file read)
For a git directory the files are read at the pinned commits below
(override with --filters-rev / --colour-rev / --photobiology-rev).

Needs Python 3 with numpy and scipy (Debian: python3-numpy, python3-scipy).
Output: <out>/gels_coarse.csv, <out>/gels_coarse_origin.csv; the verification
tables go to --report (Markdown), default stdout.

Everything below was written for this project; no code was taken from the
source repositories, only numbers.
"""
import argparse
import ast
import json
import os
import subprocess
import sys
from decimal import Decimal, ROUND_HALF_UP

import numpy as np
from scipy.optimize import linprog

# ----------------------------------------------------------------- inputs --
PINNED = {
    'filters': '522b564cdecf305529073c4b332c618822c07634',
    'colour': '9d743142ed97a5cfae347b559aca14c43464eb70',
    'photobiology': 'f881fb1786ac5492d472f46477055af1736687a6',
}
ROSCO_JSON = 'generators/raw/rosco.json'
LEE_JSON = 'generators/raw/lee.json'
CMFS_PY = 'colour/colorimetry/datasets/cmfs.py'
ILLUM_PY = 'colour/colorimetry/datasets/illuminants/sds.py'
R98_CSV = 'data-raw/photo-filters/Rosco-Grey-Cinegel-no98-0.05mm-DDmm-LYR.CSV'

CODES = ("N/C R01 R02 R09 R11 R313 R15 R16 R18 R19 R26 R27 R332 R37 R39 R44 R51 "
         "R52 R360 R65 R66 R75 R85 R385 R88 R89 R397 R98 R3204 R4415 L017 L046 "
         "L048 L049 L053 L088 L135 L158 L198 L201 L202 L203 L244 L323 L525 L707 "
         "L740 L789 L797 G385 G420 G670 G840 G815 G820 G841 G860 G940 G945").split()
assert len(CODES) == 59

# Rows of the reference table, kept verbatim (N/C is the defined row of ones).
REFERENCE_ROWS = {
    'N/C': '1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1',
    'R02': '0.69 0.73 0.71 0.65 0.56 0.49 0.47 0.48 0.54 0.68 0.74 0.8 0.84 0.85 0.85 0.86 0.86 0.86 0.86 0.86',
    'R19': '0.01 0.02 0.01 0.01 0 0 0 0 0 0 0.01 0.15 0.54 0.78 0.84 0.86 0.87 0.87 0.87 0.87',
    'R385': '0.01 0.01 0.01 0.05 0.26 0.38 0.19 0.04 0 0 0 0 0 0 0 0 0.14 0.57 0.79 0.86',
    'G945': '0.2 0.4 0.54 0.5 0.4 0.25 0.19 0.1 0.04 0 0 0 0 0 0 0 0.15 0.63 0.8 0.86',
}
TEST_CODES = ['R02', 'R19', 'R385', 'R98']      # measured rows used to test the method

# Method parameters (see ../README.md)
CEILING = 0.92        # upper bound on transmission (fallback 1.0 if infeasible)
EPS = 1e-9            # tie-break ridge term
TOL_XY = 0.005        # repair target (half the acceptance limit 0.01)
TOL_Y = 0.025         # repair target, relative (half the acceptance limit 5 %)

WL = np.arange(360, 831)          # 1 nm integration grid
G5 = np.arange(360, 741, 5)       # fine reconstruction grid
G20 = np.arange(360, 741, 20)     # table grid


def read_repo_file(repo, path, rev):
    p = os.path.join(repo, path)
    if os.path.isfile(p):
        with open(p, 'rb') as f:
            return f.read().decode('utf-8')
    out = subprocess.run(['git', '--git-dir', repo, 'show', '%s:%s' % (rev, path)],
                         check=True, capture_output=True)
    return out.stdout.decode('utf-8')


def literal_assignment(src, name):
    """Value of a top-level `name = {...}` literal in a Python source file."""
    for node in ast.parse(src).body:
        if isinstance(node, (ast.Assign, ast.AnnAssign)):
            tgt = node.targets[0] if isinstance(node, ast.Assign) else node.target
            if isinstance(tgt, ast.Name) and tgt.id == name:
                return ast.literal_eval(node.value)
    raise KeyError(name)


# ------------------------------------------------------------ colorimetry --
def planck(T, c2=1.4388e-2):
    lam = WL * 1e-9
    return 1.0 / (lam ** 5 * (np.exp(c2 / (lam * T)) - 1.0))


def interp_matrix(grid):
    """1 nm values on WL from samples on grid: linear between samples, the last
    sample held beyond 740 nm (the first below 360 nm; not needed)."""
    P = np.zeros((len(WL), len(grid)))
    for j in range(len(grid)):
        e = np.zeros(len(grid))
        e[j] = 1.0
        P[:, j] = np.interp(WL, grid, e)
    return P


class Colorimetry:
    def __init__(self, cmfs_src, illum_src):
        cm = literal_assignment(cmfs_src, 'DATA_CMFS_STANDARD_OBSERVER')
        il = literal_assignment(illum_src, 'DATA_ILLUMINANTS_CIE')
        self.cmf2 = np.array([cm['CIE 1931 2 Degree Standard Observer'][w] for w in WL])
        self.cmf10 = np.array([cm['CIE 1964 10 Degree Standard Observer'][w] for w in WL])

        def tab(d):
            k = np.array(sorted(d))
            return np.interp(WL, k, np.array([d[i] for i in k]))
        # CIE illuminant A by its defining formula (CIE 15), 2856 K
        lam = WL.astype(float)
        A = 100 * (560 / lam) ** 5 * ((np.exp(1.435e7 / (2848 * 560)) - 1)
                                       / (np.exp(1.435e7 / (2848 * lam)) - 1))
        self.src = {'A': A, 'T3200': planck(3200.0), 'C': tab(il['C']), 'D65': tab(il['D65'])}
        self.P5 = interp_matrix(G5)
        self.P20 = interp_matrix(G20)

    def rows(self, src, P, cmf=None):
        """3 x n matrix: X, Y, Z of a filter per unit sample value, normalised so
        that a filter of transmission 1 everywhere has Y = 1."""
        cmf = self.cmf2 if cmf is None else cmf
        s = self.src[src] if isinstance(src, str) else src
        return (cmf * s[:, None]).T @ P / (s @ cmf[:, 1])

    def xyY(self, t, P, src):
        X, Y, Z = self.rows(src, P) @ t
        return np.array([X / (X + Y + Z), Y / (X + Y + Z), Y])

    def library_xy(self, row20, T):
        """Chromaticity as the library computes it (getApproxColor): blackbody at
        T, gel applied 360-740 nm by linear interpolation, 741-830 nm unfiltered,
        CIE 1964 10 deg observer."""
        t = np.interp(WL, G20, row20)
        t[WL > 740] = 1.0
        XYZ = (self.cmf10 * (planck(T) * t)[:, None]).sum(0)
        return XYZ[:2] / XYZ.sum()


def target(fig):
    x, y, Y = fig
    return np.array([x / y * Y, Y, (1 - x - y) / y * Y])


# -------------------------------------------------------------- QP solver --
def solve_qp(H, c, E, b, lo, hi, maxit=5000):
    """min 1/2 x'Hx + c'x  s.t.  E x = b,  lo <= x <= hi.
    Primal active-set method started from a feasible point found by an LP.
    Returns None when the constraints are infeasible."""
    n = H.shape[0]
    m = E.shape[0]
    lo = np.broadcast_to(np.asarray(lo, float), (n,)).copy()
    hi = np.broadcast_to(np.asarray(hi, float), (n,)).copy()
    r = linprog(np.zeros(n), A_eq=E if m else None, b_eq=b if m else None,
                bounds=list(zip(lo, hi)), method='highs')
    if r.status != 0:
        return None
    x = np.clip(r.x, lo, hi)
    W = np.zeros(n, int)                       # -1 at lower, +1 at upper, 0 free
    W[x <= lo + 1e-12] = -1
    W[x >= hi - 1e-12] = 1
    x[W == -1] = lo[W == -1]
    x[W == 1] = hi[W == 1]
    scale = 1.0 + np.abs(H).max()
    for _ in range(maxit):
        F = np.where(W == 0)[0]
        Aix = np.where(W != 0)[0]
        nf = len(F)
        K = np.zeros((nf + m, nf + m))
        K[:nf, :nf] = H[np.ix_(F, F)]
        K[:nf, nf:] = E[:, F].T
        K[nf:, :nf] = E[:, F]
        rhs = np.concatenate([-(c[F] + H[np.ix_(F, Aix)] @ x[Aix]), b - E[:, Aix] @ x[Aix]])
        sol = np.linalg.lstsq(K, rhs, rcond=None)[0]
        p = sol[:nf] - x[F]
        lam = sol[nf:]
        if nf and np.abs(p).max() > 1e-12:
            alpha, hit, side = 1.0, -1, 0
            for k, i in enumerate(F):
                if p[k] < -1e-15 and (lo[i] - x[i]) / p[k] < alpha:
                    alpha, hit, side = (lo[i] - x[i]) / p[k], i, -1
                elif p[k] > 1e-15 and (hi[i] - x[i]) / p[k] < alpha:
                    alpha, hit, side = (hi[i] - x[i]) / p[k], i, 1
            x[F] += max(alpha, 0.0) * p
            if hit >= 0:
                x[hit] = lo[hit] if side < 0 else hi[hit]
                W[hit] = side
            continue
        g = H @ x + c + E.T @ lam               # = bound multipliers (signed)
        viol = np.where(W == -1, -g, 0.0) + np.where(W == 1, g, 0.0)
        j = int(np.argmax(viol))
        if viol[j] <= 1e-10 * scale:
            return x
        W[j] = 0
    raise RuntimeError('QP did not converge')


def second_difference(n):
    D = np.zeros((n - 2, n))
    for i in range(n - 2):
        D[i, i:i + 3] = (1.0, -2.0, 1.0)
    return D


# --------------------------------------------------------------- rounding --
def r2(v):
    """two decimals, half-up, clamped to [0, 1], as a Decimal"""
    d = Decimal(repr(float(v))).quantize(Decimal('0.01'), rounding=ROUND_HALF_UP)
    return min(max(d, Decimal(0)), Decimal(1))


def fmt(d):
    s = format(d.normalize(), 'f')
    return '0' if s in ('-0', '0.00') else s


# --------------------------------------------------------- reconstruction --
def reconstruct(cm, src, fig):
    """Row of 20 Decimals reproducing the published (x, y, Y) under src, plus
    diagnostics. Steps: (1) smoothest 5 nm curve, (2) 20 nm samples adjusted by
    least squares to reproduce the figures exactly under the table's own
    interpolation, (3) rounding, (4) greedy +-0.01 repair of rounding error."""
    n = len(G5)
    D = second_difference(n)
    H = 2 * D.T @ D + 2 * EPS * np.eye(n)
    b = target(fig)
    E5 = cm.rows(src, cm.P5)
    ceiling = CEILING
    t5 = solve_qp(H, np.zeros(n), E5, b, 0.0, ceiling)
    if t5 is None:
        ceiling = 1.0
        t5 = solve_qp(H, np.zeros(n), E5, b, 0.0, ceiling)
    if t5 is None:
        raise ValueError('figures not reachable by any transmission in [0, 1]')
    s = t5[::4].copy()                                   # 360, 380, ..., 740
    E20 = cm.rows(src, cm.P20)
    s2 = solve_qp(2 * np.eye(20), -2 * s, E20, b, 0.0, ceiling)
    if s2 is None:
        s2 = s
    row = [r2(v) for v in s2]

    def err(rw):
        x, y, Y = cm.xyY(np.array([float(v) for v in rw]), cm.P20, src)
        return np.array([(x - fig[0]) / TOL_XY, (y - fig[1]) / TOL_XY,
                         (Y - fig[2]) / (TOL_Y * fig[2])])
    e = err(row)
    moves = 0
    step = Decimal('0.01')
    top = Decimal(repr(ceiling))
    while np.abs(e).max() > 1.0 and moves < 100:
        best = None
        for k in range(20):
            for dv in (step, -step):
                v = row[k] + dv
                if v < 0 or v > top:
                    continue
                trial = row[:k] + [v] + row[k + 1:]
                et = err(trial)
                if best is None or (et ** 2).sum() < best[0] - 1e-15:
                    best = ((et ** 2).sum(), trial, et)
        if best is None or best[0] >= (e ** 2).sum():
            break
        _, row, e = best
        moves += 1
    return row, dict(t5=t5, ceiling=ceiling, moves=moves,
                     fine=cm.xyY(t5, cm.P5, src),
                     unrounded=cm.xyY(s2, cm.P20, src),
                     final=cm.xyY(np.array([float(v) for v in row]), cm.P20, src))


def fill_edges(sd_wl, sd_t):
    """Extend a measured 5 nm curve (given on a sub-range of 360-740 nm) to the
    whole 5 nm grid: measured values fixed, the missing ends chosen to minimise
    the sum of squared second differences over the grid, bounds
    [0, max(CEILING, measured maximum)]."""
    n = len(G5)
    fixed = {int(w): float(t) for w, t in zip(sd_wl, sd_t) if 360 <= w <= 740 and w % 5 == 0}
    idx_fixed = np.array([i for i, w in enumerate(G5) if int(w) in fixed])
    vals = np.array([fixed[int(G5[i])] for i in idx_fixed])
    D = second_difference(n)
    H = 2 * D.T @ D + 2 * EPS * np.eye(n)
    E = np.zeros((len(idx_fixed), n))
    E[np.arange(len(idx_fixed)), idx_fixed] = 1.0
    top = max(CEILING, vals.max())
    t = solve_qp(H, np.zeros(n), E, vals, 0.0, top)
    t[idx_fixed] = vals
    return t


# ------------------------------------------------------------------- main --
def main():
    global CEILING
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('--filters-repo', required=True)
    ap.add_argument('--colour-repo', required=True)
    ap.add_argument('--photobiology-repo', required=True)
    ap.add_argument('--filters-rev', default=PINNED['filters'])
    ap.add_argument('--colour-rev', default=PINNED['colour'])
    ap.add_argument('--photobiology-rev', default=PINNED['photobiology'])
    ap.add_argument('--out', default=os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
    ap.add_argument('--report', default='-')
    ap.add_argument('--ceiling', type=float, default=CEILING,
                    help='upper bound on transmission (default %(default)s)')
    a = ap.parse_args()
    CEILING = a.ceiling

    cm = Colorimetry(read_repo_file(a.colour_repo, CMFS_PY, a.colour_rev),
                     read_repo_file(a.colour_repo, ILLUM_PY, a.colour_rev))
    rosco = {}
    for e in json.loads(read_repo_file(a.filters_repo, ROSCO_JSON, a.filters_rev)):
        rosco.setdefault(e['filter_id'], e)
    lee = {e['filter_id']: e for e in json.loads(read_repo_file(a.filters_repo, LEE_JSON, a.filters_rev))}

    def fig_rosco(code, key='source_a'):
        f = rosco[code][key]
        return (f['x'], f['y'], f['transmission_y'] / 100.0)

    def fig_lee(code, key='tungsten_vals'):
        f = lee[code][key]
        return (f['x'], f['y'], f['transmission_y'] / 100.0)

    rep = []
    out = {}            # code -> list of 20 Decimals
    origin = {}

    # 1. rows of the reference table
    for c, s in REFERENCE_ROWS.items():
        out[c] = [Decimal(v) for v in s.split()]
        origin[c] = 'reference-table'

    # 2. R98: measured spectrum, 1 nm, percent
    txt = read_repo_file(a.photobiology_repo, R98_CSV, a.photobiology_rev).splitlines()
    m = np.array([[float(v) for v in ln.split(';')[:2]] for ln in txt[1:] if ln.strip()])
    out['R98'] = [r2(np.interp(w, m[:, 0], m[:, 1] / 100.0)) for w in G20]
    origin['R98'] = 'measured-public'

    # 3. Lee rows: measured 405-700 nm at 5 nm; edges filled by fill_edges
    lee_fill = {}
    for c in CODES:
        if not c.startswith('L'):
            continue
        sd = lee[c]['sd']
        wl = np.array(sorted(int(k) for k in sd))
        tv = np.array([sd[str(k)] for k in wl])
        t5 = fill_edges(wl, tv)
        row = []
        filled = []
        for w in G20:
            if wl[0] <= w <= wl[-1]:
                row.append(r2(np.interp(w, wl, tv)))
            else:
                row.append(r2(t5[(w - 360) // 5]))
                filled.append(int(w))
        out[c] = row
        origin[c] = 'measured-public+extrapolated-edges'
        lee_fill[c] = filled

    # 4. reconstruction from published figures (Rosco myColor, illuminant A)
    missing = []
    recon_diag = {}
    for c in CODES:
        if c in out:
            continue
        if c in rosco and rosco[c].get('source_a'):
            row, d = reconstruct(cm, 'A', fig_rosco(c))
            out[c] = row
            origin[c] = 'reconstructed'
            recon_diag[c] = d
        else:
            missing.append(c)

    # ---------------------------------------------------------- outputs --
    with open(os.path.join(a.out, 'gels_coarse.csv'), 'w', newline='\n') as f:
        f.write('code,' + ','.join('t%d' % w for w in G20) + '\n')
        for c in CODES:
            if c in out:
                f.write(c + ',' + ','.join(fmt(v) for v in out[c]) + '\n')
    with open(os.path.join(a.out, 'gels_coarse_origin.csv'), 'w', newline='\n') as f:
        f.write('code,origin\n')
        for c in CODES:
            if c in out:
                f.write('%s,%s\n' % (c, origin[c]))

    # ----------------------------------------------------------- report --
    P = rep.append
    P('## Build report (generated by tools/build_gels.py)\n')
    P('Rows written: %d of %d. Missing (no published figures found): %s\n'
      % (len(out), len(CODES), ' '.join(missing) if missing else 'none'))
    P('### Reconstructed rows: residuals of the written (rounded) row\n')
    P('Integrated as the 20 samples linearly interpolated, t(740) held to 830 nm, '
      'CIE 1931 2 deg, CIE illuminant A. Published = Rosco myColor "source A".\n')
    P('| Code | Published x, y, Y | Row x, y, Y | dx | dy | dY/Y | repair steps | ceiling | D65 cross-check (not fitted): published -> row |')
    P('|---|---|---|---|---|---|---|---|---|')
    worst = np.zeros(3)
    d65 = []
    for c, d in recon_diag.items():
        fig = fig_rosco(c)
        fx = d['final']
        dd = np.array([fx[0] - fig[0], fx[1] - fig[1], (fx[2] - fig[2]) / fig[2]])
        worst = np.maximum(worst, np.abs(dd))
        fd = fig_rosco(c, 'source_d65')
        xd = cm.xyY(np.array([float(v) for v in out[c]]), cm.P20, 'D65')
        d65.append(np.abs(xd[:2] - np.array(fd[:2])).max())
        P('| %s | %.3f, %.3f, %.4f | %.4f, %.4f, %.4f | %+.4f | %+.4f | %+.2f %% | %d | %.2f | %.3f, %.3f, %.3f -> %.3f, %.3f, %.3f |'
          % (c, fig[0], fig[1], fig[2], fx[0], fx[1], fx[2], dd[0], dd[1], 100 * dd[2],
             d['moves'], d['ceiling'], *fd, *xd))
    P('\nLargest |dx| %.4f, |dy| %.4f, |dY/Y| %.2f %%. D65 cross-check max(|dx|,|dy|): median %.3f, max %.3f.\n'
      % (worst[0], worst[1], 100 * worst[2], np.median(d65), max(d65)))

    # test of the method on the measured rows
    P('### Method test: reconstruction from published figures vs measured rows\n')
    P('| Code | max abs diff | mean abs diff | library xy 3250 K: measured -> reconstructed | library xy 1800 K: measured -> reconstructed | D65 xy: published / measured row / reconstructed |')
    P('|---|---|---|---|---|---|')
    test_rows = {}
    for c in TEST_CODES:
        row, d = reconstruct(cm, 'A', fig_rosco(c))
        test_rows[c] = row
        mr = np.array([float(v) for v in out[c]])
        rr = np.array([float(v) for v in row])
        diff = np.abs(mr - rr)
        l1 = [cm.library_xy(mr, T) for T in (3250, 1800)]
        l2 = [cm.library_xy(rr, T) for T in (3250, 1800)]
        fd = fig_rosco(c, 'source_d65')
        dm = cm.xyY(mr, cm.P20, 'D65')
        dr = cm.xyY(rr, cm.P20, 'D65')
        P('| %s | %.2f | %.3f | (%.4f, %.4f) -> (%.4f, %.4f) | (%.4f, %.4f) -> (%.4f, %.4f) | %.3f, %.3f / %.3f, %.3f / %.3f, %.3f |'
          % (c, diff.max(), diff.mean(), *l1[0], *l2[0], *l1[1], *l2[1], fd[0], fd[1], dm[0], dm[1], dr[0], dr[1]))
    P('')
    for c in TEST_CODES:
        P('    %-5s measured      %s' % (c, ' '.join('%4s' % fmt(v) for v in out[c])))
        P('    %-5s reconstructed %s' % (c, ' '.join('%4s' % fmt(v) for v in test_rows[c])))
    P('')

    # hold-out test on every Lee filter with a measured spectrum
    diffs, dl3250, dl1800 = [], [], []
    n_inf = 0
    for c, e in lee.items():
        sd = e.get('sd')
        tv = e.get('tungsten_vals') or {}
        if not sd or tv.get('x') is None or '405' not in sd or '700' not in sd:
            continue
        try:
            row, d = reconstruct(cm, 'T3200', fig_lee(c))
        except ValueError:
            n_inf += 1
            continue
        ms = np.array([sd[str(w)] for w in range(420, 701, 20)])
        rr = np.array([float(v) for v in row])[3:18]
        diffs.append(np.abs(rr - ms))
        full_m = np.interp(G20, np.array(sorted(int(k) for k in sd)),
                           np.array([sd[k] for k in sorted(sd, key=int)]))
        full_r = np.array([float(v) for v in row])
        full_r[:3] = full_r[3]              # same held edges as the measured curve
        full_r[18:] = full_r[17]
        full_m[:3] = full_m[3]
        full_m[18:] = full_m[17]
        dl3250.append(np.abs(cm.library_xy(full_m, 3250) - cm.library_xy(full_r, 3250)).max())
        dl1800.append(np.abs(cm.library_xy(full_m, 1800) - cm.library_xy(full_r, 1800)).max())
    diffs = np.array(diffs)
    P('### Hold-out test on Lee filters (measured 405-700 nm, figures for 3200 K)\n')
    P('%d Lee filters with a spectrum and tungsten figures (%d with unreachable figures skipped). '
      'Reconstructed from x, y, Y at 3200 K only, compared at 420-700 nm (15 samples): '
      'mean abs diff %.3f, median of per-filter max %.3f, 90th percentile of per-filter max %.3f. '
      'Library chromaticity (10 deg, edges of the measured curve held), max(|dx|,|dy|): '
      'median %.4f / 90th pct %.4f at 3250 K, median %.4f / 90th pct %.4f at 1800 K.\n'
      % (len(diffs), n_inf, diffs.mean(), np.median(diffs.max(1)), np.percentile(diffs.max(1), 90),
         np.median(dl3250), np.percentile(dl3250, 90), np.median(dl1800), np.percentile(dl1800, 90)))

    # Lee rows: colour check before/after edge filling
    P('### Lee rows with extrapolated edge cells\n')
    P('Colour of the row under 3200 K blackbody, CIE 1931 2 deg, vs Lee\'s published tungsten figures. '
      '"measured part" = 420-700 nm samples only (values held outside); "complete" = all 20 cells.\n')
    groups = {}
    for c, f in lee_fill.items():
        groups.setdefault(' '.join('t%d' % w for w in f), []).append(c)
    P('Extrapolated cells: %s.\n' % '; '.join('%s in %s' % (cells, ' '.join(cs))
                                             for cells, cs in groups.items()))
    P('| Code | extrapolated t360 t380 t400 / t720 t740 | Published x, y, Y | measured part | complete |')
    P('|---|---|---|---|---|')
    for c in CODES:
        if not c.startswith('L'):
            continue
        row = np.array([float(v) for v in out[c]])
        part = row.copy()
        part[:3] = row[3]
        part[18:] = row[17]
        fig = fig_lee(c)
        xa = cm.xyY(part, cm.P20, 'T3200')
        xb = cm.xyY(row, cm.P20, 'T3200')
        P('| %s | %s / %s | %.3f, %.3f, %.3f | %.3f, %.3f, %.3f | %.3f, %.3f, %.3f |'
          % (c, ' '.join(fmt(v) for v in out[c][:3]), ' '.join(fmt(v) for v in out[c][18:]),
             *fig, *xa, *xb))
    P('')

    text = '\n'.join(rep) + '\n'
    if a.report == '-':
        sys.stdout.write(text)
    else:
        with open(a.report, 'w') as f:
            f.write(text)


if __name__ == '__main__':
    main()
