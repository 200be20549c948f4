// The crash-report sender's small HTTP client: a probe of whether a server
// answers at all, and one POST with its header lines and the server's answer.
// Both run on the calling thread; no proxy list, retries, progress or abort.
#pragma once

#include <string>
#include <vector>

namespace hvx::uploader {

struct request {
  std::string url;
  std::vector<std::string> headers;  // whole header lines, in the order to send
  std::string body;                  // posted as it is, also when empty
};

struct response {
  std::string body;     // appended to as received
  std::string headers;  // every response header line, line ends included
  long code = 0;        // the HTTP status; left as it was when the exchange fails
};

// An upload has no overall time limit, so that a large dump on a slow link
// still goes out, but one that stalls (slower than low_speed_limit bytes per
// second for low_speed_time_s) is given up, as a download is.
struct limits {
  long low_speed_limit = 300;
  long low_speed_time_s = 20;
};

// True when the exchange completed, whatever the HTTP status; false with one
// error line when it failed.
bool upload(const request& r, response& out, const limits& stall = limits{});
// True when a GET to the URL completes within 10 s (connect within 5 s),
// whatever the HTTP status.
bool check_connection(const std::string& url);

}  // namespace hvx::uploader
