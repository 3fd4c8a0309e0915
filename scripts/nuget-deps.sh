#!/usr/bin/env bash
# Restores the NuGet packages of the Windows build (the WebView2 SDK, pinned
# in tools/webview2-sdk/webview2-sdk.csproj) into build/nuget with the
# machine's dotnet. Skipped when the pinned version is already there.
set -euo pipefail
cd "$(dirname "$0")/.."

project=tools/webview2-sdk/webview2-sdk.csproj
version=$(sed -n 's/.*Include="Microsoft.Web.WebView2" Version="\([^"]*\)".*/\1/p' "$project")
if [ -z "$version" ]; then
  echo "nuget-deps: no Microsoft.Web.WebView2 version in $project" >&2
  exit 1
fi
if [ -f "build/nuget/microsoft.web.webview2/$version/build/native/include/WebView2.h" ]; then
  exit 0
fi
if ! command -v dotnet >/dev/null 2>&1; then
  echo "nuget-deps: the .NET SDK (dotnet) is needed to restore the WebView2 SDK" >&2
  exit 1
fi

export DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
# The restore's own bookkeeping stays in the build tree, not beside the project.
dotnet restore "$project" --packages "$PWD/build/nuget" \
  "-p:BaseIntermediateOutputPath=$PWD/build/nuget/obj/"
