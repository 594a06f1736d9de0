#pragma once
// kravo-bot --hostile --backend URL: a catalogue of hostile HTTP clients run one after the other
// against a running kravo-backend (malformed and deeply nested bodies, oversized and chunked
// uploads, forged sessions and tokens, cross-account access, idempotency and overdraw races, raw
// protocol garbage). Each case prints one JSON line
//   {"case": NAME, "held": true|false, "detail": TEXT}
// and a summary line {"summary": true, "cases": N, "held": H, "not_held": M} ends the run. A case
// holds when the server refused what it had to refuse, changed nothing it must not change, and
// still answers /v1/health afterwards. The cases only create throwaway anonymous accounts.
#include <ostream>
#include <string>

namespace kravo::bot {

// Runs every case against url (http://host:port); 0 when all held, 1 otherwise, 2 for a bad url.
int RunHostileBackend(const std::string& url, std::ostream& out);

}  // namespace kravo::bot
