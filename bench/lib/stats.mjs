// Small statistics and the tables the benchmarks print.

/** The p-th percentile of `values`, nearest rank (p95 of 20 values is the 19th). */
export function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  if (sorted.length === 0) return NaN;
  const rank = Math.ceil((p / 100) * sorted.length);
  return sorted[Math.min(sorted.length, Math.max(1, rank)) - 1];
}

/** {n, min, median, max} of `values` (the median of an even count is the mean of the middle two). */
export function summary(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const n = sorted.length;
  if (n === 0) return { n: 0, min: NaN, median: NaN, max: NaN };
  const median = n % 2 ? sorted[(n - 1) / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
  return { n, min: sorted[0], median, max: sorted[n - 1] };
}

export function format(value, decimals = 0) {
  return Number.isFinite(value) ? value.toFixed(decimals) : '-';
}

/** Prints a Markdown table: `header` and `rows` are arrays of cell texts; the first column is left-aligned. */
export function printGrid(title, header, rows) {
  const widths = header.map((cell, i) => Math.max(cell.length, ...rows.map((row) => (row[i] ?? '').length)));
  const render = (cells) => `| ${cells.map((cell, i) => (i === 0 ? cell.padEnd(widths[i]) : cell.padStart(widths[i]))).join(' | ')} |`;
  console.log(`\n${title}`);
  console.log(render(header));
  console.log(`|${widths.map((w, i) => (i === 0 ? '-'.repeat(w + 2) : `${'-'.repeat(w + 1)}:`)).join('|')}|`);
  for (const row of rows) console.log(render(row));
}

/**
 * Prints `rows` ([label, summary]) under `title` with n, min, median, max,
 * and p95, p99 or mean when a summary carries them.
 */
export function printTable(title, rows, decimals = 0) {
  const extra = ['p95', 'p99', 'mean'].filter((key) => rows.some(([, figures]) => key in figures));
  const keys = ['min', 'median', 'max', ...extra];
  printGrid(title, ['', 'n', ...keys], rows.map(([label, figures]) =>
    [label, String(figures.n), ...keys.map((key) => format(figures[key], decimals))]));
}
