#!/usr/bin/env python3
"""The console on a terminal (a pty): the up arrow recalls the last command, Ctrl-C during a
long wait returns to the prompt within a second, and a second Ctrl-C logs out and ends.

    check_terminal.py CONSOLE LIBRARY SIMULATOR SCENARIO
"""
import os
import pty
import select
import signal
import subprocess
import sys
import tempfile
import time

console, library, sim, scenario = sys.argv[1:5]
work = tempfile.mkdtemp(prefix='orva-console-tty.')
port_file = os.path.join(work, 'port')
server = subprocess.Popen([sim, '--scenario', scenario, '--port-file', port_file],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
failures = []


def fail(what):
    failures.append(what)
    print('FAIL: ' + what)


try:
    for _ in range(100):
        if os.path.exists(port_file) and os.path.getsize(port_file) > 0:
            break
        time.sleep(0.1)
    url = 'http://127.0.0.1:%s/trade' % open(port_file).read().split()[0]

    pid, fd = pty.fork()
    if pid == 0:
        os.execv(console, [console, '--library', library, '--host-dir', os.path.join(work, 'host'),
                           '--server', url])
    seen = b''
    pos = 0

    def read_until(text, seconds):
        """Reads the terminal until text shows after the last text found; returns the time taken."""
        global seen, pos
        start = time.monotonic()
        while seen.find(text.encode(), pos) < 0:
            left = start + seconds - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                return None
            try:
                chunk = os.read(fd, 4096)
            except OSError:
                return None
            if not chunk:
                return None
            seen += chunk
        pos = seen.find(text.encode(), pos) + len(text.encode())
        return time.monotonic() - start

    def clean():
        return seen.decode('utf-8', 'replace').replace('\r', '')

    if read_until('> ', 20) is None:
        fail('no prompt: %r' % clean()[-300:])
    os.write(fd, b'login 10086 123456\r')
    if read_until('TradeInitialize: 0 ', 20) is None:
        fail('no log-in: %r' % clean()[-300:])
    read_until('> ', 5)
    os.write(fd, b'date\r')
    read_until('trade date: ', 5)
    read_until('> ', 5)
    # The up arrow brings "date" back, and Enter runs it again.
    os.write(fd, b'\x1b[A\r')
    if read_until('trade date: ', 5) is None:
        fail('the up arrow did not recall "date": %r' % clean()[-300:])
    read_until('> ', 5)

    os.write(fd, b'wait 30\r')
    time.sleep(1)
    os.write(fd, b'\x03')
    took = read_until('(stopped by Ctrl-C)', 5)
    if took is None or read_until('> ', 2) is None:
        fail('Ctrl-C did not stop the wait: %r' % clean()[-300:])
    elif took > 1.0:
        fail('Ctrl-C stopped the wait only after %.2f s' % took)
    else:
        print('Ctrl-C stopped the wait after %.0f ms' % (took * 1000))

    # The second Ctrl-C logs out and ends.
    os.write(fd, b'\x03')
    read_until('logged out (Ctrl-C)', 10)
    _, status = os.waitpid(pid, 0)
    if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 130:
        fail('the second Ctrl-C: wait status %r, not an exit with 130' % status)
    if 'logged out (Ctrl-C)' not in clean():
        fail('the second Ctrl-C did not log out: %r' % clean()[-300:])
    if '123456' in clean().split('login 10086 123456', 1)[-1]:
        fail('the password shows in what the console printed')
finally:
    server.send_signal(signal.SIGTERM)
    server.wait()
    subprocess.call(['rm', '-rf', work])

if failures:
    sys.exit(1)
print('history, Ctrl-C and the second Ctrl-C on a terminal work')
