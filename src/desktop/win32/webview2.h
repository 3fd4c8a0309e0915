// The WebView2 SDK's declarations (WebView2.h from the Microsoft.Web.WebView2
// NuGet package), made fit for mingw-w64. Every file of the Windows shell
// includes the SDK through this header and nothing else, so what mingw needs
// lives here alone:
// - WebView2.h includes "EventToken.h", which mingw-w64 ships in lower case
//   (eventtoken.h); the build puts a one-line forwarder of that name first on
//   the include path (see CMakeLists.txt).
// - The MIDL-generated header starts with MSVC's "#pragma warning", which GCC
//   does not know; it is not ours to change, so that warning is off for it.
// WebView2EnvironmentOptions.h is not included: it is built on WRL's
// RuntimeClass (wrl/implements.h), which mingw-w64 does not have. The shell
// implements the options interface itself (environment_options.h) and takes
// the SDK's target runtime version from that header at configure time.
#pragma once

#include <windows.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunknown-pragmas"
#include <WebView2.h>
#pragma GCC diagnostic pop

#include <wrl/client.h>

namespace kinetta::desktop::win32 {

using Microsoft::WRL::ComPtr;

}  // namespace kinetta::desktop::win32
