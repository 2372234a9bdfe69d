# The table of bench/load.sh from its raw figures (run with awk -F'\t'; the
# file's lines are: cell, label, unit, server, round, value, steal %,
# attempts). For each cell, each server's figure in each round with the
# steal of that measurement in brackets, then for each peer the median of the
# per-round ratios dirserve/peer and their spread (min-max); a summary of the
# medians closes the table (dirserve/limit: the share of the limit server's
# rate that dirserve reaches). Re-render a saved run with:
#   awk -F'\t' -f bench/table.awk build/bench/load-DATE.tsv

function median(list, n,    i, j, t, a) {
  split(list, a, " ")
  for (i = 2; i <= n; i++) {
    t = a[i] + 0
    for (j = i - 1; j >= 1 && a[j] + 0 > t; j--) a[j + 1] = a[j]
    a[j + 1] = t
  }
  sorted_min = a[1]
  sorted_max = a[n]
  if (n % 2) return a[(n + 1) / 2]
  return (a[n / 2] + a[n / 2 + 1]) / 2
}

/^#/ { print; next }
NF < 8 { next }
{
  cell = $1
  if (!(cell in label)) {
    cells[++ncells] = cell
    label[cell] = $2
    unit[cell] = $3
  }
  if (!((cell, $4) in seen)) {
    seen[cell, $4] = 1
    names[cell, ++nnames[cell]] = $4
  }
  if ($5 + 0 > rounds[cell]) rounds[cell] = $5 + 0
  value[cell, $4, $5] = $6
  steal[cell, $4, $5] = $7
  if ($7 + 0 > maxsteal) maxsteal = $7 + 0
}
END {
  for (c = 1; c <= ncells; c++) {
    cell = cells[c]
    lower = unit[cell] ~ /B\/conn/
    printf "\n%s, %s%s\n", label[cell], unit[cell], lower ? " (lower is better)" : ""
    printf "  %-10s", "server"
    for (r = 1; r <= rounds[cell]; r++) printf " %20s", "round " r " [steal %]"
    printf "\n"
    for (i = 1; i <= nnames[cell]; i++) {
      name = names[cell, i]
      printf "  %-10s", name
      for (r = 1; r <= rounds[cell]; r++) {
        if ((cell, name, r) in value)
          printf " %20s", sprintf("%s [%.1f]", value[cell, name, r], steal[cell, name, r])
        else
          printf " %20s", "-"
      }
      printf "\n"
    }
    for (i = 1; i <= nnames[cell]; i++) {
      peer = names[cell, i]
      if (peer == "dirserve") continue
      list = ""
      n = 0
      for (r = 1; r <= rounds[cell]; r++) {
        if (!((cell, "dirserve", r) in value) || !((cell, peer, r) in value)) continue
        if (value[cell, peer, r] + 0 == 0) continue
        list = list " " value[cell, "dirserve", r] / value[cell, peer, r]
        n++
      }
      if (n == 0) continue
      m = median(list, n)
      ratio[cell, peer] = sprintf("%.2f (%.2f-%.2f)", m, sorted_min, sorted_max)
      peers[peer] = 1
      printf "  dirserve/%-9s median %.2f, spread %.2f-%.2f\n", peer, m, sorted_min, sorted_max
    }
    list = ""
    n = 0
    for (r = 1; r <= rounds[cell]; r++)
      if ((cell, "dirserve", r) in value) { list = list " " value[cell, "dirserve", r]; n++ }
    if (n > 0) own[cell] = sprintf(unit[cell] == "GB/s" ? "%.2f" : "%.0f", median(list, n))
  }

  printf "\nSummary: dirserve's median, and the median (min-max) of the per-round ratios dirserve/peer\n"
  printf "(above 1 dirserve is ahead, except for idle memory where below 1 is ahead%s)\n",
    ("limit" in peers) ? ";\n/limit is the share of the limit server's rate that dirserve reaches" : ""
  printf "%-48s %-11s %10s", "cell", "unit", "dirserve"
  np = 0
  split("h2o lighttpd nginx limit", order, " ")
  for (k = 1; k <= 4; k++) if (order[k] in peers) { shown[++np] = order[k]; printf " %20s", "/" order[k] }
  printf "\n"
  for (c = 1; c <= ncells; c++) {
    cell = cells[c]
    printf "%-48s %-11s %10s", label[cell], unit[cell], (cell in own) ? own[cell] : "-"
    for (k = 1; k <= np; k++)
      printf " %20s", ((cell, shown[k]) in ratio) ? ratio[cell, shown[k]] : "-"
    printf "\n"
  }
  printf "highest steal of any kept measurement: %.1f%%\n", maxsteal
}
