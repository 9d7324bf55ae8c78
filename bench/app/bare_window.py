#!/usr/bin/python3
# The floor under the idle bench: a bare WebKitGTK window (the shipped
# painting set-up: no compositing, no DMA-BUF renderer) showing one small page,
# and the CPU of its UI and web processes while the page does one thing.
#   DISPLAY=:N dbus-run-session python3 bench/app/bare_window.py KIND [SECONDS]
# KIND: blank | caret (a focused input) | text1s (a text changed once a
# second) | hidden5s (a text in a hidden box changed five times a second) |
# deliver13 / deliver60 (13 or 60 event batches a second through
# call_async_javascript_function, as the shell delivers them).
# Prints "KIND: UI x %, web y %" after SECONDS (20) of holding still.
import json, os, sys, time
import gi
gi.require_version('Gtk', '3.0')
gi.require_version('WebKit2', '4.1')
from gi.repository import GLib, Gtk, WebKit2

KIND = sys.argv[1]
SECONDS = float(sys.argv[2]) if len(sys.argv) > 2 else 20
BODIES = {
    'blank': '',
    'caret': '<input id=i><script>document.getElementById("i").focus()</script>',
    'text1s': '<span id=t>0</span><script>let n=0;setInterval(()=>{document.getElementById("t").textContent=++n},1000)</script>',
    'hidden5s': '<div style="display:none"><span id=t>0</span></div>'
                '<script>let n=0;setInterval(()=>{document.getElementById("t").textContent=++n},200)</script>',
}
SCRIPT = '<script>window.got=0;window.deliver=(b)=>{for(const f of JSON.parse(b)) window.got++;};</script>'
os.environ.setdefault('WEBKIT_DISABLE_DMABUF_RENDERER', '1')

window = Gtk.Window()
window.set_default_size(1400, 900)
settings = WebKit2.Settings()
settings.set_hardware_acceleration_policy(WebKit2.HardwareAccelerationPolicy.NEVER)
view = WebKit2.WebView.new_with_settings(settings)
view.load_html('<html><body style="background:#111;color:#ddd">' + BODIES.get(KIND, '') + SCRIPT + '</body></html>',
               'http://localhost/')
window.add(view)
window.show_all()

batch = json.dumps([{'event': 'bot_kline_update',
                     'payload': {'symbol': 'C01USDT', 'time': 1, 'open': 1.5, 'high': 1.6, 'low': 1.4, 'close': 1.55}}])


def deliver():
    args = GLib.VariantDict.new(None)
    args.insert_value('batch', GLib.Variant('s', batch))
    view.call_async_javascript_function('window.deliver(batch);', -1, args.end(), None, None, None, None)
    return True


if KIND.startswith('deliver'):
    GLib.timeout_add(int(1000 / int(KIND[len('deliver'):])), deliver)


def web_pid():
    for name in os.listdir('/proc'):
        if name.isdigit():
            try:
                with open(f'/proc/{name}/stat') as f:
                    stat = f.read()
            except OSError:
                continue
            rest = stat[stat.rindex(')') + 2:].split()
            if int(rest[1]) == os.getpid() and 'WebKitWebProc' in stat[:stat.rindex(')')]:
                return int(name)
    return None


def ticks(pid):
    with open(f'/proc/{pid}/stat') as f:
        stat = f.read()
    rest = stat[stat.rindex(')') + 2:].split()
    return int(rest[11]) + int(rest[12])


def measure():
    web = web_pid()
    at, ui0, web0 = time.time(), ticks(os.getpid()), ticks(web)

    def done():
        secs = time.time() - at
        print(f'{KIND}: UI {(ticks(os.getpid()) - ui0) / secs:.2f} %, web {(ticks(web) - web0) / secs:.2f} %', flush=True)
        Gtk.main_quit()
        return False
    GLib.timeout_add(int(SECONDS * 1000), done)
    return False


GLib.timeout_add(5000, measure)
Gtk.main()
