#!/usr/bin/env bash
# Load run of the platform server on loopback with wrk: an authenticated
# GET /api/groups and a PUT of a group carrying 200 messages, each under 32
# concurrent connections for a bounded time. Prints requests per second and
# the 99th percentile latency of each.
#
# Usage: bench/server_load.sh [build-dir] [seconds]   (defaults: build, 10)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${1:-build}"
SECONDS_EACH="${2:-10}"
EXE="$BUILD_DIR/server/orvanta-platform"
[[ -x "$EXE" ]] || { echo "missing $EXE (build first)"; exit 1; }
command -v wrk >/dev/null || { echo "wrk is not installed"; exit 1; }

WORK="$(mktemp -d)"
SERVER_PID=""
cleanup() {
  [[ -n "$SERVER_PID" ]] && kill "$SERVER_PID" 2>/dev/null && wait "$SERVER_PID" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

"$EXE" --listen 127.0.0.1:0 --data "$WORK/data" >"$WORK/server.log" 2>&1 &
SERVER_PID=$!
PORT=""
for _ in $(seq 100); do
  PORT="$(grep -o 'listening on http://127.0.0.1:[0-9]*' "$WORK/server.log" | grep -o '[0-9]*$' || true)"
  [[ -n "$PORT" ]] && break
  sleep 0.05
done
[[ -n "$PORT" ]] || { echo "server did not start"; cat "$WORK/server.log"; exit 1; }
BASE="http://127.0.0.1:$PORT"

# Sign in with a code from the outbox, create a group and give it 200 messages.
PHONE=13900009999
python3 - "$BASE" "$WORK" "$PHONE" <<'PY'
import json, sys, urllib.request
base, work, phone = sys.argv[1:4]
def call(method, path, body=None, token=None):
    req = urllib.request.Request(base + path, method=method,
                                 data=json.dumps(body).encode() if body is not None else None)
    req.add_header("Content-Type", "application/json")
    if token:
        req.add_header("Authorization", "Bearer " + token)
    with urllib.request.urlopen(req) as r:
        return json.loads(r.read())
call("POST", "/api/auth/send-code", {"phone": phone, "type": "login"})
code = [json.loads(l) for l in open(work + "/data/sms-outbox.jsonl")][-1]["code"]
token = call("POST", "/api/auth/login-by-phone", {"phone": phone, "code": code})["access_token"]
group = call("POST", "/api/groups", {"name": "压测群", "chat_mode": "free"}, token)
messages = [{"id": "m%d" % i, "senderId": "user" if i % 2 else "member-1", "senderName": "成员",
             "content": "第 %d 条消息：" % i + "内容" * 40, "timestamp":
             "2026-03-01T%02d:%02d:%02d.000Z" % (8 + i // 3600, i // 60 % 60, i % 60)}
            for i in range(200)]
body = json.dumps({"messages": messages})
call("PUT", "/api/groups/%d" % group["id"], {"messages": messages}, token)
open(work + "/token", "w").write(token)
open(work + "/group", "w").write(str(group["id"]))
open(work + "/body.json", "w").write(body)
PY
TOKEN="$(cat "$WORK/token")"
GROUP="$(cat "$WORK/group")"
cat >"$WORK/put.lua" <<LUA
local f = io.open("$WORK/body.json", "rb")
wrk.method = "PUT"
wrk.body = f:read("*a")
f:close()
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Authorization"] = "Bearer $TOKEN"
LUA

# A client appending to its chat: every request drops the oldest message of
# the 200-message window and adds a new one (one Lua state: -t1).
cat >"$WORK/slide.lua" <<LUA
wrk.method = "PUT"
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Authorization"] = "Bearer $TOKEN"
local base = 1772352000 + 86400 -- a day after the seeded messages
local cache = {}
local function message(i)
  local m = cache[i]
  if not m then
    m = string.format('{"id":"s%d","senderId":"user","senderName":"成员","content":"新消息 %d %s",'
      .. '"timestamp":"%s.000Z"}', i, i, string.rep("内容", 40), os.date("!%Y-%m-%dT%H:%M:%S", base + i))
    cache[i] = m
  end
  return m
end
local n = 0
request = function()
  n = n + 1
  local parts = {}
  for i = n, n + 199 do parts[#parts + 1] = message(i) end
  return wrk.format(nil, nil, nil, '{"messages":[' .. table.concat(parts, ",") .. ']}')
end
LUA

report() {
  local name="$1" out="$2"
  local rps p99
  rps="$(awk '/Requests\/sec/ {print $2}' <<<"$out")"
  p99="$(awk '$1 == "99%" {print $2}' <<<"$out")"
  printf '%-36s %10s req/s   p99 %s\n' "$name" "$rps" "$p99"
  grep -E 'Non-2xx|Socket errors' <<<"$out" || true
}

GET_OUT="$(wrk -t2 -c32 -d"${SECONDS_EACH}s" --latency -H "Authorization: Bearer $TOKEN" "$BASE/api/groups")"
PUT_OUT="$(wrk -t2 -c32 -d"${SECONDS_EACH}s" --latency -s "$WORK/put.lua" "$BASE/api/groups/$GROUP")"
SLIDE_OUT="$(wrk -t1 -c32 -d"${SECONDS_EACH}s" --latency -s "$WORK/slide.lua" "$BASE/api/groups/$GROUP")"
echo "platform server load, 32 connections, ${SECONDS_EACH} s each, group of 200 messages"
report "GET /api/groups" "$GET_OUT"
report "PUT 200 messages, same window" "$PUT_OUT"
report "PUT 200 messages, window +1 each" "$SLIDE_OUT"
