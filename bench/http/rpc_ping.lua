-- wrk script: POST /rpc with a ping request. The service closes every connection after its
-- answer, so each request opens a new connection.
wrk.method = "POST"
wrk.body = '{"id":1,"method":"ping"}'
wrk.headers["Content-Type"] = "application/json"
wrk.headers["X-Faultweave-Token"] = os.getenv("FW_TOKEN") or ""

local here = debug.getinfo(1, "S").source:match("^@(.*/)") or "./"
dofile(here .. "report.lua")
