-- wrk script part: when FW_WRK_JSON names a file, the run's figures go there as one JSON object
-- (request count, duration, latency percentiles in microseconds, error counts) for scripts/bench.
done = function(summary, latency, requests)
  local path = os.getenv("FW_WRK_JSON")
  if not path or path == "" then return end
  local e = summary.errors
  local f = assert(io.open(path, "w"))
  f:write(string.format(
    '{"requests":%d,"duration_us":%d,"latency_p50_us":%d,"latency_p99_us":%d,"latency_mean_us":%.1f,' ..
    '"errors":{"connect":%d,"read":%d,"write":%d,"status":%d,"timeout":%d}}\n',
    summary.requests, summary.duration, latency:percentile(50), latency:percentile(99), latency.mean,
    e.connect, e.read, e.write, e.status, e.timeout))
  f:close()
end
