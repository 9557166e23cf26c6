"""The body of scripts/desktop.

The first process enters the namespaces and forks the supervisor, which starts the services and the command. With
namespaces the supervisor is process 1 and every file lies in a private tmpfs, so the kernel clears up however it
ends. Without them it does so itself.
"""

import contextlib
import ctypes
import dataclasses
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from typing import Callable

HERE = Path(__file__).resolve().parent
ADDRESS = "192.168.77.1"
START_LIMIT_SECONDS = 90
GRACE_SECONDS = 5
POLL_SECONDS = 0.02
FAILED = 125
STOP_SIGNALS = (signal.SIGHUP, signal.SIGINT, signal.SIGTERM)

CLONE_NEWNS, CLONE_NEWIPC, CLONE_NEWUSER, CLONE_NEWPID, CLONE_NEWNET = 1 << 17, 1 << 27, 1 << 28, 1 << 29, 1 << 30
PR_SET_PDEATHSIG, PR_SET_CHILD_SUBREAPER = 1, 36
libc = ctypes.CDLL(None, use_errno=True)


class Failure(Exception):
    pass


def run(*command, stdin=""):
    result = subprocess.run(command, input=stdin, capture_output=True, text=True)
    if result.returncode != 0:
        raise Failure(f"{' '.join(map(str, command))}: {result.stderr.strip()}")
    return result.stdout


def exit_status(wait_status):
    code = os.waitstatus_to_exitcode(wait_status)
    return code if code >= 0 else 128 - code


def send(pid, number):
    with contextlib.suppress(ProcessLookupError):
        os.kill(pid, number)


def on_stop_signals(handler):
    for number in STOP_SIGNALS:
        signal.signal(number, lambda received, _: handler(received))


# Isolation


def namespaces_work(*options):
    with contextlib.suppress(Failure):
        run("unshare", *options, "--net", "--mount", "--ipc", "--pid", "--fork", "--mount-proc", "true")
        return True
    return False


def enter_namespaces():
    """Returns whether the system allowed it."""
    user, group = os.geteuid(), os.getegid()
    privileged = user == 0 and namespaces_work()
    if not privileged and not namespaces_work("--map-root-user"):
        return False
    flags = CLONE_NEWNS | CLONE_NEWIPC | CLONE_NEWPID | CLONE_NEWNET | (0 if privileged else CLONE_NEWUSER)
    if libc.unshare(flags) != 0:
        raise Failure(f"unshare: {os.strerror(ctypes.get_errno())}")
    if not privileged:
        Path("/proc/self/setgroups").write_text("deny")
        Path("/proc/self/uid_map").write_text(f"0 {user} 1")
        Path("/proc/self/gid_map").write_text(f"0 {group} 1")
    return True


def make_private_files():
    def mount(*arguments):
        run("mount", "--no-mtab", *arguments)

    mount("--make-rprivate", "/")
    mount("-t", "proc", "proc", "/proc")
    mount("-t", "sysfs", "sysfs", "/sys")
    mount("-t", "tmpfs", "-o", "mode=755", "tmpfs", "/run")
    # Xorg names its compiled keymap after the display number, which every desktop shares.
    mount("-t", "tmpfs", "tmpfs", "/var/lib/xkb")
    folder = Path("/run/desktop")
    folder.mkdir()

    def replace(name, text):
        (folder / name).write_text(text)
        mount("--bind", folder / name, f"/etc/{name}")

    replace("hosts", f"127.0.0.1 localhost\n::1 localhost\n127.0.1.1 {socket.gethostname()}\n")
    # Avahi hands its folder to its own account, and in a user namespace only root exists.
    for name, entry in (("passwd", "avahi:x:0:0::/run/avahi-daemon:/bin/false"), ("group", "avahi:x:0:")):
        replace(name, re.sub(r"(?m)^avahi:.*$", entry, Path("/etc", name).read_text()))
    return folder


def make_network():
    def configure_ipv6(setting, value):
        with contextlib.suppress(FileNotFoundError):
            Path("/proc/sys/net/ipv6/conf", setting).write_text(value)

    run("ip", "link", "add", "veth0", "type", "veth", "peer", "name", "veth1")
    configure_ipv6("veth0/accept_dad", "0")
    configure_ipv6("veth1/addr_gen_mode", "1")
    run("ip", "-batch", "-",
        stdin=f"link set lo up\naddress add {ADDRESS}/24 brd + dev veth0\nlink set veth1 up\nlink set veth0 up\n")


def make_environment(folder, isolated):
    for name in list(os.environ):
        if re.fullmatch(r"(XDG|DBUS|PULSE|PIPEWIRE|WAYLAND|GNOME|KDE|WENDREL_DESKTOP)_.*|DISPLAY|XAUTHORITY|"
                        r"SESSION_MANAGER|DESKTOP_SESSION|QT_QPA_.*|(?i:(https?|all|no)_proxy)", name):
            del os.environ[name]
    folders = {"HOME": "home", "TMPDIR": "tmp", "XDG_RUNTIME_DIR": "runtime", "XDG_CONFIG_HOME": "home/.config",
               "XDG_CACHE_HOME": "home/.cache", "XDG_DATA_HOME": "home/.local/share",
               "XDG_STATE_HOME": "home/.local/state"}
    for name, path in folders.items():
        (folder / path).mkdir(mode=0o700, parents=True)
        os.environ[name] = str(folder / path)
    shutil.copytree(HERE / "pulse", folder / "home/.config/pulse")
    os.environ.update(
        WENDREL_PRIVATE_DESKTOP="1", WENDREL_DESKTOP_NAMESPACES=str(int(isolated)), WENDREL_DESKTOP_DIR=str(folder),
        DBUS_SESSION_BUS_ADDRESS=f"unix:path={folder}/runtime/bus",
        DBUS_SYSTEM_BUS_ADDRESS=f"unix:path={folder}/system-bus",
        XDG_SESSION_TYPE="x11", NO_AT_BRIDGE="1", GVFS_REMOTE_VOLUME_MONITOR_IGNORE="1")
    if isolated:
        os.environ["WENDREL_DESKTOP_ADDRESS"] = ADDRESS


# Services


@dataclasses.dataclass
class Service:
    name: str
    command: list
    is_ready: Callable[[], bool]
    after: str = ""
    stdin: bytes = b""


def accepts_connections(path):
    with socket.socket(socket.AF_UNIX) as probe:
        return probe.connect_ex(str(path)) == 0


def owns_name(bus, name):
    return "true" in run("dbus-send", f"--{bus}", "--print-reply", "--dest=org.freedesktop.DBus", "/",
                         "org.freedesktop.DBus.NameHasOwner", f"string:{name}")


def adopt_display(folder):
    announced = (folder / "xorg.out").read_text()
    if not announced.endswith("\n"):
        return False
    os.environ["DISPLAY"] = f":{announced.strip()}"
    return True


def tray_is_there():
    xlib = ctypes.CDLL("libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    display = ctypes.c_void_p(xlib.XOpenDisplay(None))
    if not display:
        return False
    owner = xlib.XGetSelectionOwner(display, ctypes.c_ulong(xlib.XInternAtom(display, b"_NET_SYSTEM_TRAY_S0", 0)))
    xlib.XCloseDisplay(display)
    return owner != 0


def require_cookie(folder):
    """Keeps the machine's other users off a display that no network namespace hides."""
    any_address = 0xFFFF
    fields = (b"", b"", b"MIT-MAGIC-COOKIE-1", os.urandom(16))
    path = folder / "xauthority"
    path.write_bytes(struct.pack(">H", any_address) + b"".join(struct.pack(">H", len(f)) + f for f in fields))
    os.environ["XAUTHORITY"] = str(path)
    return ["-auth", path]


def list_services(folder, isolated):
    def bus(kind, path):
        return Service(f"{kind}-bus", ["dbus-daemon", "--nofork", "--nosyslog", f"--address=unix:path={path}",
                                       f"--config-file={HERE}/{kind}-bus.conf"], lambda: accepts_connections(path))

    runtime = folder / "runtime"
    # With only the abstract socket and a display number of its own choice, Xorg puts nothing into /tmp.
    xorg = ["/usr/lib/xorg/Xorg", "-config", HERE / "xorg.conf", "-configdir", folder / "tmp", "-logfile",
            folder / "xorg.details", "-displayfd", "1", "-nolisten", "tcp", "-nolisten", "unix", "-noreset",
            "-novtswitch", "-sharevts", *([] if isolated else require_cookie(folder))]
    services = [
        Service("xorg", xorg, lambda: adopt_display(folder)),
        Service("openbox", ["openbox", "--sm-disable", "--startup", f"touch '{folder}/openbox.ready'"],
                (folder / "openbox.ready").exists, after="xorg"),
        Service("trayer", ["trayer", "--edge", "bottom", "--align", "right", "--widthtype", "pixel", "--width", "120"],
                tray_is_there, after="openbox"),
        bus("session", runtime / "bus"),
        bus("system", folder / "system-bus"),
        Service("pulseaudio", ["pulseaudio"], lambda: accepts_connections(runtime / "pulse/native")),
        Service("keyring", ["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                lambda: owns_name("session", "org.freedesktop.secrets"), after="session-bus", stdin=b"private"),
        Service("gvfs", ["/usr/libexec/gvfsd"],
                lambda: os.path.ismount(runtime / "gvfs") if os.access("/dev/fuse", os.W_OK)
                else owns_name("session", "org.gtk.vfs.Daemon"), after="session-bus"),
        Service("locker", ["/usr/bin/python3", "-IB", HERE / "locker.py"],
                lambda: owns_name("session", "org.freedesktop.ScreenSaver"), after="session-bus"),
        Service("login", ["/usr/bin/python3", "-IB", HERE / "login.py"],
                lambda: owns_name("system", "org.freedesktop.login1"), after="system-bus"),
    ]
    if isolated:
        services.append(Service("avahi", ["avahi-daemon", "--no-drop-root", "--no-chroot", "--no-rlimits", "--file",
                                          HERE / "avahi.conf"],
                                lambda: owns_name("system", "org.freedesktop.Avahi"), after="system-bus"))
    return services


def launch(service, folder):
    with open(folder / f"{service.name}.out", "wb") as output, open(folder / f"{service.name}.log", "wb") as log:
        process = subprocess.Popen(service.command, stdin=subprocess.PIPE, stdout=output, stderr=log, cwd=folder,
                                   start_new_session=True,
                                   preexec_fn=lambda: libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL))
    with contextlib.suppress(BrokenPipeError), process.stdin:
        process.stdin.write(service.stdin)
    (folder / f"{service.name}.pid").write_text(f"{process.pid}\n")
    return process


def start_services(folder, isolated):
    """Starts each service as soon as the one that it needs is ready."""
    deadline = time.monotonic() + START_LIMIT_SECONDS
    waiting = {service.name: service for service in list_services(folder, isolated)}
    processes = {}
    while waiting:
        for name, service in list(waiting.items()):
            if name not in processes:
                if service.after not in waiting:
                    processes[name] = launch(service, folder)
            elif service.is_ready():
                del waiting[name]
            elif processes[name].poll() is not None or time.monotonic() > deadline:
                raise Failure(f"{name} did not start:\n{(folder / f'{name}.log').read_text(errors='replace')}")
        time.sleep(POLL_SECONDS)


# The supervisor


def run_command(command):
    """Runs the command to its end, reaping every orphan meanwhile."""
    try:
        pid = os.posix_spawnp(command[0], command, os.environ, setsigdef=(signal.SIGPIPE, signal.SIGXFSZ))
    except OSError as error:
        print(f"scripts/desktop: {command[0]}: {error.strerror}", file=sys.stderr)
        return 127

    def stop(number):
        send(pid, number)
        signal.alarm(GRACE_SECONDS)

    signal.signal(signal.SIGALRM, lambda *_: send(pid, signal.SIGKILL))
    on_stop_signals(stop)
    while True:
        ended, status = os.wait()
        if ended == pid:
            return exit_status(status)


def clear_up(folder):
    on_stop_signals(lambda _: None)
    signal.alarm(0)
    subprocess.run(["fusermount3", "-uzq", folder / "runtime/gvfs"], stderr=subprocess.DEVNULL)
    # As the subreaper, this process inherits the children of each child that it ends.
    while children := Path(f"/proc/self/task/{os.getpid()}/children").read_text().split():
        for child in map(int, children):
            send(child, signal.SIGKILL)
            os.waitpid(child, 0)
    shutil.rmtree(folder, ignore_errors=True)


def supervise(command, isolated):
    on_stop_signals(lambda number: sys.exit(128 + number))
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL if isolated else signal.SIGTERM)
    with contextlib.ExitStack() as stack:
        if isolated:
            folder = make_private_files()
            make_network()
        else:
            libc.prctl(PR_SET_CHILD_SUBREAPER, 1)
            folder = Path(tempfile.mkdtemp(prefix="wendrel-desktop-"))
            stack.callback(clear_up, folder)
        make_environment(folder, isolated)
        start_services(folder, isolated)
        return run_command(command)


def main(command):
    isolated = enter_namespaces()
    supervisor = os.fork()
    if supervisor == 0:
        return supervise(command, isolated)
    on_stop_signals(lambda number: send(supervisor, number))
    return exit_status(os.waitpid(supervisor, 0)[1])


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except (Failure, OSError) as failure:
        print(f"scripts/desktop: {failure}", file=sys.stderr)
        sys.exit(FAILED)
