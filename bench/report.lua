-- wrk script for bench/load.sh: prints the run's totals as one line that the
-- script parses, so figures need no unit conversion from wrk's summary.
done = function(summary, latency, requests)
  local e = summary.errors
  io.write(string.format("RESULT %d %d %d %d %d %d %d %d\n", summary.requests, summary.bytes,
                         summary.duration, e.connect, e.read, e.write, e.status, e.timeout))
end
