// The process list from a Toolhelp snapshot, and the forced end of a process
// through the system's own taskkill.exe.
// tlhelp32.h needs the base types of windows.h first.
#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <vector>

#include "platform/platform.h"
#include "platform/system_blockers.h"
#include "platform/windows/win32.h"

namespace kinetta::platform {
namespace {

using win32::Handle;
using win32::last_error;

// The longest path QueryFullProcessImageNameW can return.
constexpr DWORD kMaxImagePath = 32768;

class ToolhelpTable final : public ProcessTable {
 public:
  explicit ToolhelpTable(ProcessId own) : own_(own), image_path_(kMaxImagePath, L'\0') {}

  void refresh(ProcessList& list) override {
    Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.valid()) {
      list.clear();
      return;
    }
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    if (!::Process32FirstW(snapshot.get(), &entry)) {
      list.clear();
      return;
    }
    seen_.clear();
    do {
      const ProcessId id = entry.th32ProcessID;
      ProcessInfo& info = list[id];
      // The idle process (id 0) is its own parent; 0 means "none".
      info.parent = entry.th32ParentProcessID == 0 ? std::nullopt
                                                   : std::optional<ProcessId>(entry.th32ParentProcessID);
      info.name = win32::to_utf8(entry.szExeFile);
      read_image_path(id, info.executable_path);
      seen_.push_back(id);
    } while (::Process32NextW(snapshot.get(), &entry));
    std::sort(seen_.begin(), seen_.end());
    std::erase_if(list, [&](const auto& item) { return !std::binary_search(seen_.begin(), seen_.end(), item.first); });
  }

  ProcessId own_process_id() const override { return own_; }

 private:
  // The program file's full path, where the process lets itself be asked:
  // the limited right suffices for processes of the same user, while system
  // and elevated processes refuse and are matched by name alone.
  void read_image_path(ProcessId id, std::optional<std::string>& path) {
    Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
    DWORD length = kMaxImagePath;
    if (!process.valid() || !::QueryFullProcessImageNameW(process.get(), 0, image_path_.data(), &length)) {
      path.reset();
      return;
    }
    path = win32::to_utf8(std::wstring_view(image_path_.data(), length));
  }

  ProcessId own_;
  std::vector<ProcessId> seen_;
  std::wstring image_path_;  // kept between passes so a refresh allocates little
};

// The command line of taskkill.exe: the program, then "/PID", the id in
// decimal and "/F". No "/T": the process's children are left alone.
std::wstring taskkill_command_line(const Path& program, ProcessId id) {
  return L"\"" + program.native() + L"\" /PID " + std::to_wstring(id) + L" /F";
}

class TaskkillEnder final : public ProcessEnder {
 public:
  Status end_process(ProcessId id) override {
    // The copy in the system folder, never one found on the PATH or in the
    // current folder.
    Result<Path> program = win32::system_folder_file(L"taskkill.exe");
    if (!program) return std::move(program).take_error();

    // Both output streams go into one pipe that is read to its end and
    // thrown away; reading it keeps taskkill.exe from blocking on a full pipe.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!::CreatePipe(&read_end, &write_end, &inheritable, 0)) return last_error();
    Handle output(read_end);
    Handle child_output(write_end);
    // Our end stays with us.
    ::SetHandleInformation(output.get(), HANDLE_FLAG_INHERIT, 0);
    Handle no_input(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                  OPEN_EXISTING, 0, nullptr));
    if (!no_input.valid()) return last_error();

    Result<Handle> process = start(*program, id, no_input.get(), child_output.get());
    // The child holds its own copies now; without closing ours the pipe
    // would never report its end.
    child_output.reset();
    no_input.reset();
    if (!process) return std::move(process).take_error();

    drain(output.get());
    if (::WaitForSingleObject(process->get(), INFINITE) != WAIT_OBJECT_0) return last_error();
    DWORD exit_code = 0;
    if (!::GetExitCodeProcess(process->get(), &exit_code)) return last_error();
    if (exit_code != 0) return fail("taskkill.exe exited with code " + std::to_string(exit_code));
    return Status::success();
  }

 private:
  // Starts taskkill.exe without a console window, handing it exactly the
  // given handles: a thread elsewhere in the program that creates an
  // inheritable handle at the same moment does not leak it into the child.
  static Result<Handle> start(const Path& program, ProcessId id, HANDLE input, HANDLE output) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> storage(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return last_error();
    HANDLE inherited[] = {input, output};
    Result<Handle> process = [&]() -> Result<Handle> {
      if (!::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited,
                                       nullptr, nullptr)) {
        return last_error();
      }
      STARTUPINFOEXW startup{};
      startup.StartupInfo.cb = sizeof startup;
      startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
      startup.StartupInfo.hStdInput = input;
      startup.StartupInfo.hStdOutput = output;
      startup.StartupInfo.hStdError = output;
      startup.lpAttributeList = attributes;
      // CreateProcessW may write into the command line.
      std::wstring command_line = taskkill_command_line(program, id);
      PROCESS_INFORMATION started{};
      if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                            CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &startup.StartupInfo,
                            &started)) {
        return last_error();
      }
      ::CloseHandle(started.hThread);
      return Handle(started.hProcess);
    }();
    ::DeleteProcThreadAttributeList(attributes);
    return process;
  }

  static void drain(HANDLE output) {
    char sink[4096];
    DWORD got = 0;
    while (::ReadFile(output, sink, sizeof sink, &got, nullptr) && got > 0) {
    }
  }
};

}  // namespace

std::unique_ptr<ProcessTable> make_process_table(ProcessId own_id) { return std::make_unique<ToolhelpTable>(own_id); }

std::unique_ptr<ProcessEnder> make_process_ender() { return std::make_unique<TaskkillEnder>(); }

}  // namespace kinetta::platform
