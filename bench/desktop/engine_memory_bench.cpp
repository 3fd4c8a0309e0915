// What the web engine gives back, measured in WebKitGTK itself with nothing
// of the program around it:
//
// 1. Whether a dedicated worker can draw with WebGL on an OffscreenCanvas.
//    The pose runtime reads every frame through WebGL, so without it the
//    landmarker cannot live in a worker that a stop would end.
// 2. How the web process's memory (PSS) follows a large buffer the page lets
//    go of: a WebAssembly memory (what the landmarker's runtime holds) and,
//    for comparison, an ArrayBuffer of the same size. After the buffer is
//    dropped the page keeps allocating short-lived objects, so the engine's
//    collector has every reason to run.
//
// Run by bench/engine-memory.sh, which provides the display; prints Markdown.
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "process_cpu.h"

namespace {

constexpr int kPages = 2400;  // 64 KiB pages: 150 MiB, about what the landmarker's runtime keeps
constexpr int kSampleSeconds = 5;

const char* const kPage = "<!doctype html><title>engine</title><p>engine memory</p>";

const char* const kWorkerProbe = R"(
  const source = `
    const canvas = typeof OffscreenCanvas === 'function' ? new OffscreenCanvas(4, 4) : null;
    postMessage({
      offscreen: !!canvas,
      webgl2: !!(canvas && canvas.getContext('webgl2')),
      webgl: !!(typeof OffscreenCanvas === 'function' && new OffscreenCanvas(4, 4).getContext('webgl')),
    });`;
  const worker = new Worker(URL.createObjectURL(new Blob([source], { type: 'text/javascript' })));
  const answer = await new Promise((resolve, reject) => {
    worker.onmessage = (event) => resolve(event.data);
    worker.onerror = (event) => reject(new Error(event.message));
  });
  worker.terminate();
  const page = document.createElement('canvas').getContext('webgl2') !== null;
  return JSON.stringify({ ...answer, page });
)";

long web_process_pss_mb(pid_t pid) {
  return kinetta::e2e::field_kb("/proc/" + std::to_string(pid) + "/smaps_rollup", "Pss:") / 1024;
}

// This program's one web process (it may run under a sandbox's launcher).
pid_t own_web_process() {
  for (const auto& [pid, process] : kinetta::e2e::sample_tree(getpid()).processes) {
    if (process.name == "WebKitWebProces") return pid;  // /proc cuts names to 15 characters
  }
  return 0;
}

struct Run {
  std::string kind;  // "wasm" or "buffer"
  std::vector<long> pss;
};

struct Probe {
  WebKitWebView* view = nullptr;
  GMainLoop* loop = nullptr;
  std::string answer;
  bool failed = false;
};

void on_call_done(GObject* source, GAsyncResult* result, gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (error) {
    probe->answer = error->message;
    probe->failed = true;
    g_error_free(error);
  } else {
    char* text = jsc_value_to_string(value);
    probe->answer = text;
    g_free(text);
    g_object_unref(value);
  }
  g_main_loop_quit(probe->loop);
}

// Runs `body` as an async function in the page and waits for its answer.
std::string call(Probe& probe, const char* body) {
  webkit_web_view_call_async_javascript_function(probe.view, body, -1, nullptr, nullptr, nullptr, nullptr,
                                                 on_call_done, &probe);
  g_main_loop_run(probe.loop);
  return probe.answer;
}

gboolean quit_loop(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

void wait_seconds(Probe& probe, int seconds) {
  g_timeout_add_seconds(seconds, quit_loop, probe.loop);
  g_main_loop_run(probe.loop);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer loop) {
  if (event == WEBKIT_LOAD_FINISHED) g_main_loop_quit(static_cast<GMainLoop*>(loop));
}

Probe open_page(GMainLoop* loop) {
  Probe probe;
  probe.loop = loop;
  probe.view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 640, 480);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(probe.view));
  gtk_widget_show_all(window);
  gulong handler = g_signal_connect(probe.view, "load-changed", G_CALLBACK(on_load_changed), loop);
  webkit_web_view_load_html(probe.view, kPage, "http://127.0.0.1/");
  g_main_loop_run(loop);
  g_signal_handler_disconnect(probe.view, handler);
  return probe;
}

// Allocates, touches and drops one large buffer, then keeps the collector busy.
Run measure_drop(Probe& probe, const std::string& kind, int seconds_after) {
  Run run{kind, {}};
  const std::string allocate =
      kind == "wasm"
          ? "window.held = new WebAssembly.Memory({ initial: " + std::to_string(kPages) +
                " }); new Uint8Array(window.held.buffer).fill(7); return 'ok';"
          : "window.held = new ArrayBuffer(" + std::to_string(kPages) +
                " * 65536); new Uint8Array(window.held).fill(7); return 'ok';";
  const char* churn =
      "window.churn = []; for (let i = 0; i < 500000; i++) window.churn.push({ i, s: 'x' + i });"
      "setTimeout(() => { window.churn = null; }, 1000); return 'ok';";
  const pid_t web = own_web_process();
  run.pss.push_back(web_process_pss_mb(web));
  call(probe, allocate.c_str());
  wait_seconds(probe, 2);
  run.pss.push_back(web_process_pss_mb(web));
  call(probe, "window.held = null; return 'ok';");
  for (int t = 0; t < seconds_after; t += kSampleSeconds) {
    call(probe, churn);
    wait_seconds(probe, kSampleSeconds);
    run.pss.push_back(web_process_pss_mb(web));
  }
  return run;
}

void print_header(int seconds_after) {
  std::printf("Web process PSS (MB): before, with the %d MiB buffer, then every %d s after dropping it\n\n",
              kPages / 16, kSampleSeconds);
  std::printf("| Buffer | before | held |");
  for (int t = kSampleSeconds; t <= seconds_after; t += kSampleSeconds) std::printf(" %d s |", t);
  std::printf("\n|---|---|---|");
  for (int t = kSampleSeconds; t <= seconds_after; t += kSampleSeconds) std::printf("---|");
  std::printf("\n");
}

void print_row(const Run& run) {
  std::printf("| %s |", run.kind == "wasm" ? "WebAssembly.Memory" : "ArrayBuffer");
  for (long mb : run.pss) std::printf(" %ld |", mb);
  std::printf("\n");
}

}  // namespace

// usage: desktop_engine_memory_bench worker | header SECONDS | wasm SECONDS | buffer SECONDS
// Each measurement runs in a program of its own, so that its page has a web
// process of its own.
int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const std::string what = argc > 1 ? argv[1] : "worker";
  const int seconds_after = argc > 2 ? std::atoi(argv[2]) : 60;
  if (what == "header") {
    print_header(seconds_after);
    return 0;
  }
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  Probe probe = open_page(loop);
  if (what == "worker") {
    const std::string answer = call(probe, kWorkerProbe);
    std::printf("WebGL in a dedicated worker (OffscreenCanvas) and in the page: %s%s\n\n",
                probe.failed ? "probe failed: " : "", answer.c_str());
    return probe.failed ? 1 : 0;
  }
  print_row(measure_drop(probe, what, seconds_after));
  return 0;
}
