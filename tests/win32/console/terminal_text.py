#!/usr/bin/env python3
"""orva-console.exe and orva-journal.exe under wine on a terminal (a pty): their Chinese texts
reach the terminal as UTF-8, not as each UTF-8 byte taken for a character of its own.

    terminal_text.py WINE-RUN ORVA-CONSOLE.exe ORVATRADER.dll ORVA-JOURNAL.exe WORK-FOLDER

Wine's terminal backend turns the console's text into the terminal's encoding, so the programs
run with a UTF-8 locale, as a user on a terminal must run them.
"""
import fcntl
import os
import pty
import re
import select
import shutil
import struct
import sys
import termios
import tty
import time

run, console, library, journal_tool, work = sys.argv[1:6]
NAME = '维德通商'.encode()
MOJIBAKE = '维德通商'.encode().decode('latin-1').encode()
failures = []


def fail(what):
    failures.append(what)
    print('FAIL: ' + what)


def windows_path(path):
    return 'Z:' + os.path.abspath(path).replace('/', '\\')


def on_terminal(args, until, typed=b'', seconds=90):
    """Runs args on a pty until `until` shows (then types `typed`) and the program ends; returns
    what reached the terminal with the terminal's control sequences taken out."""
    pid, fd = pty.fork()
    if pid == 0:
        os.environ['LANG'] = os.environ['LC_ALL'] = 'C.UTF-8'
        # Wide enough that no line of the test's wraps; and raw from the start, as wine's console
        # sets it, so that a line typed before wine gets to that is not changed by the terminal.
        fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack('HHHH', 50, 400, 0, 0))
        tty.setraw(0)
        os.execv(run, [run] + args)
    seen = b''
    deadline = time.monotonic() + seconds
    answered = not typed
    while time.monotonic() < deadline:
        if not answered and until in clean(seen):
            os.write(fd, typed)
            answered = True
        if not select.select([fd], [], [], 0.5)[0]:
            continue
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            break
        if not chunk:
            break
        seen += chunk
    else:
        os.kill(pid, 9)
        fail('%s did not end within %d s: %r' % (args[0], seconds, clean(seen)[-300:]))
    os.waitpid(pid, 0)
    os.close(fd)
    return clean(seen)


def clean(raw):
    # Cursor moves, the cursor's showing and hiding, and window titles.
    return re.sub(rb'\x1b\[[0-9;?]*[A-Za-z]|\x1b\][^\x07]*\x07', b'', raw)


shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
try:
    # The console's greeting names the library as the library gives its name (GB2312, shown in
    # UTF-8).
    shown = on_terminal([console, '--library', windows_path(library), '--host-dir',
                         windows_path(os.path.join(work, 'host'))], b'>', b'quit\r')
    if NAME not in shown:
        fail('the console greeting on a terminal: %r' % shown[:300])
    if MOJIBAKE in shown:
        fail('the console printed each UTF-8 byte as a character: %r' % shown[:300])

    # A plain journal of one GB2312 entry, read back as text, as JSON and with a --grep that finds
    # nothing, which names its text on standard error.
    entry = '<2026-12-25 09:00:00.000> 维德通商 开盘\r\n'.encode('gb2312')
    with open(os.path.join(work, 'tradeodr.txt'), 'wb') as f:
        f.write(entry)
    # Each: the options, and what must show (wine may draw a space as a cursor move, which clean()
    # takes out, so spaces are not compared).
    cases = (([], '维德通商开盘'), (['--json'], '"text":"维德通商开盘'), (['--grep', '收盘'], 'holds"收盘"'))
    for args, expected in cases:
        shown = on_terminal([journal_tool] + args + [windows_path(os.path.join(work, 'tradeodr.txt'))], b'')
        if expected.encode() not in shown.replace(b' ', b''):
            fail('orva-journal %s on a terminal: %r' % (' '.join(args), shown[:300]))
finally:
    shutil.rmtree(work, ignore_errors=True)

if failures:
    sys.exit(1)
print('the console and the journal reader show their Chinese texts on a terminal under wine')
