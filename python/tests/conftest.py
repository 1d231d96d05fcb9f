"""Fixtures: the library, a veld-sim per test module on a free port, and a logged-in session.

The simulator and the library come from the release build (build/release); ORVA_TRADER_LIBRARY
and VELD_SIM name others.
"""
import os
import signal
import subprocess
import time
import urllib.request

import pytest

import orvatrader

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
HEADER = os.path.join(ROOT, "include", "orvatrader.h")
LIBRARY = os.environ.get("ORVA_TRADER_LIBRARY") or os.path.join(ROOT, "build", "release", "libOrvaTrader.so")
VELD_SIM = os.environ.get("VELD_SIM") or os.path.join(ROOT, "build", "release", "tools", "veld-sim", "veld-sim")

USER, PASSWORD = "10086", "123456"

# A clock that hands out one time per query: the log-in takes the first, the market watch's first
# round the second, and its next round crosses 09:00, so the market opens a few seconds into each
# session. Prices hold still unless a test sets them.
SCENARIO = """
[clock]
mode = list
date = 2013-04-18
times = 08:59:56, 08:59:58, 09:00:00

[user 10086]
password = 123456
name = 演示客户
customer_ids = 01
IF = 500000
holding = AG buy 2 4020

[contract AG]
exchange = SG
name = 白银现货
ct_s = 15
prices = 4030

[contract PT]
exchange = PM
name = 铂金
prices = 318.5

[contract NI]
exchange = PM
name = 镍(停牌)
status = 2
prices = 98000
"""


class Simulator:
    def __init__(self, folder, scenario=SCENARIO, faults=()):
        folder.mkdir(parents=True, exist_ok=True)
        path = folder / "scenario.ini"
        path.write_text(scenario, encoding="utf-8")
        port_file = folder / "port"
        arguments = [VELD_SIM, "--scenario", str(path), "--port-file", str(port_file)]
        for fault in faults:
            arguments += ["--fault", fault]
        self.log = open(folder / "sim.log", "wb")
        self.process = subprocess.Popen(arguments, stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 10
        while not (port_file.exists() and port_file.read_text().strip()):
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError(f"veld-sim did not start; see {folder / 'sim.log'}")
            time.sleep(0.02)
        self.base = f"http://127.0.0.1:{int(port_file.read_text())}"
        self.url = self.base + "/trade"

    def control(self, command):
        """A control command (step, price, reset); returns the answer's text."""
        request = urllib.request.Request(self.base + "/control", data=command.encode())
        with urllib.request.urlopen(request, timeout=10) as answer:
            return answer.read().decode()

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.log.close()


@pytest.fixture(scope="session")
def library():
    if not os.path.exists(LIBRARY):
        pytest.fail(f"{LIBRARY} is missing: build the release preset's OrvaTrader first")
    return orvatrader.Library(LIBRARY)


@pytest.fixture
def start_sim(tmp_path):
    """Starts simulators of a test's own (another scenario, or faults); all stop after the test."""
    started = []

    def start(scenario=SCENARIO, faults=()):
        sim = Simulator(tmp_path / f"sim{len(started)}", scenario, faults)
        started.append(sim)
        return sim

    yield start
    for sim in started:
        sim.stop()


@pytest.fixture(scope="module")
def sim(tmp_path_factory):
    if not os.path.exists(VELD_SIM):
        pytest.fail(f"{VELD_SIM} is missing: build the release preset's veld-sim first")
    simulator = Simulator(tmp_path_factory.mktemp("sim"))
    yield simulator
    simulator.stop()


@pytest.fixture
def host(tmp_path):
    return str(tmp_path / "host")


@pytest.fixture
def session(sim, library, host):
    """A session with the module's simulator, its day started afresh."""
    sim.control("reset")
    with orvatrader.Session(host, USER, PASSWORD, servers=[sim.url], library=library) as s:
        yield s

