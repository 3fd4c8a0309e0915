#!/usr/bin/python3
# Opens one bench page in a WebKitGTK web view (the app's webview) and prints
# the page's result as JSON, with the CPU use of the web process and of the
# whole view (this UI process and all WebKit helpers) while the page's title
# read "running". Run under a display (xvfb-run).
#
# usage: webkit.py URL never|default
import json
import os
import sys
import time

import gi

gi.require_version('Gtk', '3.0')
gi.require_version('WebKit2', '4.1')
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

url, policy = sys.argv[1], sys.argv[2]
TICKS = os.sysconf('SC_CLK_TCK')


def child_processes():
    """(pid, name) of the children of this process: the WebKit helper processes."""
    me = str(os.getpid())
    found = []
    for pid in filter(str.isdigit, os.listdir('/proc')):
        try:
            with open(f'/proc/{pid}/stat') as f:
                fields = f.read().rsplit(')', 1)[1].split()
            with open(f'/proc/{pid}/comm') as f:
                name = f.read().strip()
        except OSError:
            continue
        if fields[1] == me:
            found.append((pid, name))
    return found


def cpu_seconds(pids):
    total = 0
    for pid in pids:
        with open(f'/proc/{pid}/stat') as f:
            fields = f.read().rsplit(')', 1)[1].split()
        total += int(fields[11]) + int(fields[12])
    return total / TICKS


def rss_mb(pids):
    total = 0
    for pid in pids:
        with open(f'/proc/{pid}/status') as f:
            for line in f:
                if line.startswith('VmRSS:'):
                    total += int(line.split()[1])
    return round(total / 1024)


settings = WebKit2.Settings()
settings.set_enable_media_stream(True)
settings.set_enable_mock_capture_devices(True)
settings.set_enable_write_console_messages_to_stdout(False)
if policy == 'never':
    settings.set_hardware_acceleration_policy(WebKit2.HardwareAccelerationPolicy.NEVER)
view = WebKit2.WebView(settings=settings)


def on_permission(_view, request):
    request.allow()
    return True


view.connect('permission-request', on_permission)
state = {}


def on_title(_view, _param):
    title = view.get_title() or ''
    if title == 'running':
        children = child_processes()
        state['pids'] = [pid for pid, name in children if name.startswith('WebKitWebProces')]
        # The whole view: this (UI) process and every WebKit helper process.
        state['all'] = [str(os.getpid())] + [pid for pid, _ in children]
        state['cpu'] = cpu_seconds(state['pids'])
        state['cpuAll'] = cpu_seconds(state['all'])
        state['at'] = time.monotonic()
    elif title.startswith('{'):
        result = json.loads(title)
        if 'cpu' in state:
            elapsed = time.monotonic() - state['at']
            result['cpuPercent'] = round(100 * (cpu_seconds(state['pids']) - state['cpu']) / elapsed)
            result['cpuAllPercent'] = round(100 * (cpu_seconds(state['all']) - state['cpuAll']) / elapsed)
            result['rssMb'] = rss_mb(state['pids'])
        result['policy'] = policy
        print(json.dumps(result), flush=True)
        Gtk.main_quit()


def give_up():
    print(json.dumps({'error': 'timed out', 'policy': policy}), flush=True)
    Gtk.main_quit()


view.connect('notify::title', on_title)
window = Gtk.Window()
window.set_default_size(900, 700)
window.add(view)
window.show_all()
view.load_uri(url)
GLib.timeout_add_seconds(180, give_up)
Gtk.main()
