/*
 * Starts WebKitWebDriver as a child process and drives a web view through its local HTTP
 * interface. attach() picks a port, spawns the driver and retries until a session opens; the
 * session id then forms part of the path of each later command. Commands go through request(),
 * which strips the protocol's "value" wrapper and turns transport and protocol errors into failed
 * results. find() yields the element reference that click(), type() and text_of() take.
 * Destruction ends the session first and the process after it.
 */
#include "webdriver.h"

#include <glib.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

// POSIX leaves this declaration to the program; attach() passes it on so the driver inherits the
// test's environment.
extern char** environ;

namespace kinetta::e2e {
namespace {

using namespace std::chrono_literals;

// The W3C key for an element reference.
constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";

}  // namespace

// Binds to port 0 so the kernel picks a free port, then reads the choice back. The socket is
// closed before returning because the driver has to bind that port itself.
int free_local_port() {
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t length = sizeof(address);
  ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(sock);
  return ntohs(address.sin_port);
}

Result<std::unique_ptr<WebDriver>> WebDriver::attach(int inspector_port) {
  const int port = free_local_port();
  // These strings are named locals because argv points into them; they must live until the spawn
  // call returns.
  const std::string port_option = "--port=" + std::to_string(port);
  const std::string target_option = "--target=127.0.0.1:" + std::to_string(inspector_port);
  char* argv[] = {const_cast<char*>("WebKitWebDriver"), const_cast<char*>(port_option.c_str()),
                  const_cast<char*>(target_option.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // Returns the error number directly instead of setting errno, and searches PATH for the program.
  const int spawned = posix_spawnp(&pid, "WebKitWebDriver", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return fail("Could not start WebKitWebDriver: " + std::string(strerror(spawned)));
  // From here the object owns the child, so each later return, including the timeout, stops and
  // reaps it through the destructor.
  std::unique_ptr<WebDriver> driver(new WebDriver(pid, port));

  // The driver needs a moment to listen, and the app's inspector server may
  // still be starting: try until a session opens.
  const Json capabilities = {{"capabilities", {{"alwaysMatch", Json::object()}}}};
  std::string last_error = "no answer";
  // The deadline is checked only between attempts, so one slow request can run past the 60
  // seconds. When attempts fail at once, the 200 ms pause allows roughly 300 of them.
  for (auto deadline = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < deadline;) {
    auto session = driver->request("POST", "/session", capabilities);
    if (session && session->contains("sessionId")) {
      driver->session_ = (*session)["sessionId"].get<std::string>();
      return driver;
    }
    if (!session) last_error = session.error();
    std::this_thread::sleep_for(200ms);
  }
  return fail("Could not open a WebDriver session: " + last_error);
}

WebDriver::~WebDriver() {
  // The session is closed while the driver can still answer, and the result is ignored because the
  // process is ended anyway. It is empty if attach() never got a session.
  if (!session_.empty()) (void)request("DELETE", "/session/" + session_, Json(nullptr));
  ::kill(driver_, SIGTERM);
  // Waits for the child to exit so that it does not remain as a zombie.
  int status = 0;
  ::waitpid(driver_, &status, 0);
}

// Uses a new client per call. Methods other than POST and DELETE are sent as GET, and the body is
// sent only with POST.
Result<Json> WebDriver::request(const char* method, const std::string& path, const Json& body) {
  httplib::Client client("127.0.0.1", port_);
  client.set_read_timeout(120, 0);
  client.set_connection_timeout(2, 0);
  httplib::Result answer = std::string(method) == "POST"
                               ? client.Post(path, body.dump(), "application/json")
                               : (std::string(method) == "DELETE" ? client.Delete(path) : client.Get(path));
  if (!answer) return fail("WebDriver request failed: " + httplib::to_string(answer.error()));
  // With exceptions turned off, malformed JSON comes back as a discarded value, which the next
  // line reports together with the raw body.
  Json parsed = Json::parse(answer->body, nullptr, false);
  if (parsed.is_discarded() || !parsed.contains("value")) return fail("WebDriver answered: " + answer->body);
  if (answer->status != 200) {
    // A protocol error carries its code and text inside "value", giving for example "no such
    // element: " followed by the message.
    const Json& value = parsed["value"];
    return fail(value.value("error", std::string("error")) + ": " + value.value("message", std::string()));
  }
  return parsed["value"];
}

// The script is a function body, so it must use `return` to produce a result; `args` must be a
// JSON array and appears there as `arguments`.
Result<Json> WebDriver::execute(const std::string& body, Json args) {
  return request("POST", "/session/" + session_ + "/execute/sync", {{"script", body}, {"args", std::move(args)}});
}

// The driver appends a callback as the script's last argument, and the result is whatever the
// script passes to it, not its return value.
Result<Json> WebDriver::execute_async(const std::string& body, Json args) {
  return request("POST", "/session/" + session_ + "/execute/async", {{"script", body}, {"args", std::move(args)}});
}

Result<std::string> WebDriver::find(const std::string& css) {
  auto found = request("POST", "/session/" + session_ + "/element", {{"using", "css selector"}, {"value", css}});
  if (!found) return std::move(found).take_error();
  // An unmatched selector normally fails in request() already; this covers a successful answer
  // that holds no element reference.
  if (!found->contains(kElementKey)) return fail("No element for " + css);
  return (*found)[kElementKey].get<std::string>();
}

Status WebDriver::click(const std::string& element) {
  // The protocol wants a JSON object as the body of a POST even when there are no parameters.
  auto clicked = request("POST", "/session/" + session_ + "/element/" + element + "/click", Json::object());
  if (!clicked) return std::move(clicked).take_error();
  return Status::success();
}

// Sends keystrokes to the element without clearing what it already contains.
Status WebDriver::type(const std::string& element, const std::string& text) {
  auto typed = request("POST", "/session/" + session_ + "/element/" + element + "/value", {{"text", text}});
  if (!typed) return std::move(typed).take_error();
  return Status::success();
}

Result<std::string> WebDriver::text_of(const std::string& element) {
  auto text = request("GET", "/session/" + session_ + "/element/" + element + "/text", Json(nullptr));
  if (!text) return std::move(text).take_error();
  // A non-string answer becomes an empty string here, whereas screenshot() treats it as a failure.
  return text->is_string() ? text->get<std::string>() : std::string();
}

Result<std::string> WebDriver::screenshot() {
  auto encoded = request("GET", "/session/" + session_ + "/screenshot", Json(nullptr));
  if (!encoded) return std::move(encoded).take_error();
  if (!encoded->is_string()) return fail("WebDriver sent no screenshot: " + encoded->dump());
  gsize length = 0;
  guchar* bytes = g_base64_decode(encoded->get<std::string>().c_str(), &length);
  // Built with the explicit length because PNG data contains zero bytes, which would cut a
  // C-string copy short.
  std::string png(reinterpret_cast<const char*>(bytes), length);
  g_free(bytes);
  return png;
}

}  // namespace kinetta::e2e
