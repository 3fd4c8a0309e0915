#include "app_controller.h"

#include <utility>

#include "bridge_message.h"
#include "core/migration.h"
#include "core/posture_stats.h"
#include "page_policy.h"
#include "tray_text.h"

namespace kinetta::desktop {

AppController::AppController(ShellParts shell, SetupEnvironment environment)
    : shell_(std::move(shell)),
      environment_(std::move(environment)),
      refresh_([this] { refresh_pass(); }, environment_.refresh_period) {}

AppController::~AppController() { shutdown(); }

Status AppController::listen_for_later_starts() {
  Status listening = shell_.instance.listen([this] { return started_again(); });
  if (listening) listening_ = true;
  return listening;
}

void AppController::attach_window(PageWindow* window) { window_ = window; }

void AppController::start() {
  Status ready = setup();
  if (!ready) end_start(std::string(kSetupHookFailed) + ready.error());
}

void AppController::fail_start(const std::string& cause) { end_start(cause); }

void AppController::end_start(const std::string& cause) {
  shell_.report_failure(std::string(kSetupFailed) + cause);
  exiting_ = true;
  // Nothing of the failed start stays: no thread, no tray icon.
  shutdown();
  shell_.loop.quit(1);
}

Status AppController::setup() {
  auto folder = environment_.config_directory();
  if (!folder) return std::move(folder).take_error();
  if (Status migrated = migrate_legacy_settings(environment_.fs, folder.value(), environment_.process_id);
      !migrated) {
    return fail("Could not migrate Kinetta settings: " + migrated.error());
  }
  auto created = Service::create(folder.value(), environment_.clock, environment_.fs, environment_.blockers);
  if (!created) return std::move(created).take_error();
  service_ = std::move(created).value();
  ready_service_ = service_.get();

  // Either way start-up goes on; the endpoint status tells the page.
  endpoint_ = start_status_endpoint(*service_, environment_.endpoint_port);

  auto tray = shell_.build_tray();
  if (!tray) return std::move(tray).take_error();
  tray_ = std::move(tray).value();

  refresh_.start();
  return Status::success();
}

void AppController::handle_message(std::string_view page_uri, std::string_view message_json, Reply reply) {
  auto refuse = [&reply](std::string_view message) { reply(CommandReply{false, Json(std::string(message)), false}); };
  // The toolkits' messages carry no trustworthy origin of their own: the
  // page that sent one must be the app's.
  if (!is_app_uri(page_uri, shell_.page_origin)) return refuse(kForeignPageMessage);
  if (closing_) return refuse(kClosingMessage);
  Service* service = ready_service_.load();
  if (service == nullptr) return refuse(kNotReadyMessage);
  auto call = parse_bridge_message(message_json);
  if (!call) return refuse(call.error());
  // The reply goes only to the page that asked.
  reply = [this, page = page_.load(), reply = std::move(reply)](const CommandReply& result) {
    if (page == page_.load()) reply(result);
  };

  if (!runs_on_worker_thread(call->command)) {
    const CommandReply result = run_command(*service, call->command, call->args);
    reply(result);
    after_command(result);
    return;
  }
  workers_.submit([this, call = std::move(call).value(), reply = std::move(reply)]() mutable {
    // The program may have begun to end since the command was queued.
    Service* current = ready_service_.load();
    CommandReply result = current != nullptr ? run_command(*current, call.command, call.args)
                                             : CommandReply{false, Json(std::string(kClosingMessage)), false};
    shell_.loop.post([this, reply = std::move(reply), result = std::move(result)] {
      reply(result);
      after_command(result);
    });
  });
}

void AppController::after_command(const CommandReply& result) {
  if (!result.showNudge) return;
  // The service lock was released when the command returned.
  shell_.notifier.show(std::string(kNudgeTitle), std::string(kNudgeBody),
                       [this](const std::string& message) { emit("notification-error", Json(message)); });
}

void AppController::open_view(std::string_view view) {
  if (window_ == nullptr) return;
  if (page_left_unloaded_) {
    page_left_unloaded_ = false;
    page_failures_.reset();
    // A "navigate" would reach the page that is gone: the new page opens the
    // view itself.
    window_->reload_page(view);
    window_->present();
    return;
  }
  window_->present();
  emit("navigate", Json(std::string(view)));
}

void AppController::close_to_tray() {
  if (window_ == nullptr) return;
  // The page stops a workout camera; posture monitoring goes on hidden.
  emit("camera-stop", Json(nullptr));
  window_->hide();
}

void AppController::tray_action(TrayAction action) {
  switch (action) {
    case TrayAction::DoASet:
      return open_view("pushups");
    case TrayAction::Posture:
      return open_view("posture");
    case TrayAction::Settings:
      return open_view("settings");
    case TrayAction::LockNow:
      return lock_from_tray();
    case TrayAction::Quit:
      return request_exit();
  }
}

void AppController::lock_from_tray() {
  if (service_ == nullptr || exiting_) return;
  // The page sees the new state with the next "gate-state".
  auto locked = service_->lock_now();
  if (!locked) emit("gate-error", Json(locked.error()));
  open_view("pushups");
}

void AppController::second_start() {
  if (!exiting_) open_view("pushups");
}

bool AppController::started_again() {
  // An instance on its way out leaves the start to the new process.
  if (exiting_) return false;
  shell_.loop.post([this] { second_start(); });
  return true;
}

void AppController::request_exit() {
  if (exiting_) return;
  if (service_ == nullptr) {
    exiting_ = true;
    shell_.loop.quit(0);
    return;
  }
  // Nothing may put the hosts section back once it is out: the refresh loop
  // and the worker commands are stopped first.
  refresh_.stop();
  workers_.wait_idle();
  Status restored = service_->prepare_exit();
  if (restored) {
    exiting_ = true;
    closing_ = true;
    shell_.loop.quit(0);
    return;
  }
  // The exit is cancelled; the next refresh pass restores the section if the
  // gate is locked, and the user can quit again.
  refresh_.start();
  open_view("settings");
  emit("gate-error", Json(restored.error()));
}

void AppController::refresh_pass() {
  RefreshReply reply = service_->refresh();
  // The tray's texts and the page's "gate-state" leave in this order. The
  // texts are set on every pass, changed or not, so a label the tray lost
  // or failed to take is set again within 2 s.
  shell_.loop.post([this, texts = tray_texts(reply.snapshot, reply.cameraLabel)] {
    if (tray_ != nullptr) tray_->show_texts(texts);
  });
  emit("gate-state", snapshot_to_json(reply.snapshot));
}

void AppController::emit(std::string_view name, const Json& payload) {
  shell_.loop.post([this, page = page_.load(), name = std::string(name), payload] {
    if (window_ != nullptr && page == page_.load()) window_->deliver_event(name, payload);
  });
}

void AppController::page_replaced() { ++page_; }

bool AppController::page_failed() {
  page_replaced();
  // Left unloaded, it stays so until the user opens the window.
  if (page_left_unloaded_) return false;
  if (page_failures_.may_reload(environment_.clock.monotonic_now())) return true;
  page_left_unloaded_ = true;
  shell_.notifier.show(std::string(kProductName), std::string(kPageLeftUnloaded),
                       [](const std::string&) {});
  return false;
}

void AppController::shutdown() {
  refresh_.stop();
  ready_service_ = nullptr;
  workers_.wait_idle();
  endpoint_.reset();
  if (listening_) {
    // Later starts are no longer answered; the lock itself is the toolkit's.
    shell_.instance.stop_listening();
    listening_ = false;
  }
  shell_.loop.discard();
  tray_.reset();
  window_ = nullptr;
  service_.reset();
}

}  // namespace kinetta::desktop
