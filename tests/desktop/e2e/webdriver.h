// A small WebDriver client for WebKitWebDriver attached to the running app
// (the app was started with WebKit's inspector server on `inspector_port`;
// WebKit then lets a driver session take over the app's own web view).
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "core/json.h"
#include "core/result.h"

namespace kinetta::e2e {

class WebDriver {
 public:
  // Starts WebKitWebDriver on a free port and opens a session on the app.
  static Result<std::unique_ptr<WebDriver>> attach(int inspector_port);
  // Ends the session and the driver (the app goes on).
  ~WebDriver();

  // Runs a function body in the page and returns its result.
  Result<Json> execute(const std::string& body, Json args = Json::array());
  // The same for a body that calls arguments[arguments.length - 1] with its result.
  Result<Json> execute_async(const std::string& body, Json args = Json::array());

  Result<std::string> find(const std::string& css);
  Status click(const std::string& element);
  Status type(const std::string& element, const std::string& text);
  Result<std::string> text_of(const std::string& element);
  // The view as shown now, as the bytes of a PNG image.
  Result<std::string> screenshot();

 private:
  WebDriver(pid_t driver, int port) : driver_(driver), port_(port) {}
  Result<Json> request(const char* method, const std::string& path, const Json& body);

  pid_t driver_;
  int port_;
  std::string session_;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int free_local_port();

}  // namespace kinetta::e2e
