#!/usr/bin/env python3
"""The console's --json output against its written schema (docs/console-json.schema.json): the
demo's whole session with --timestamps, a line that does not parse, a failed log-in, and a check
with a log-in, and a support bundle of the demo's host folder. Every
line must be one object the schema allows, and every field must have one JSON type in every
object that holds it.

    check_json_schema.py CONSOLE LIBRARY SIMULATOR SCENARIO COMMANDS SCHEMA
"""
import json
import os
import signal
import subprocess
import sys
import tempfile
import time

import jsonschema

console, library, sim, scenario, commands, schema_path = sys.argv[1:7]
schema = json.load(open(schema_path, encoding='utf-8'))
jsonschema.Draft202012Validator.check_schema(schema)
validator = jsonschema.Draft202012Validator(schema)
work = tempfile.mkdtemp(prefix='orva-console-json.')
port_file = os.path.join(work, 'port')
server = subprocess.Popen([sim, '--scenario', scenario, '--port-file', port_file],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
failures = []


def fail(what):
    failures.append(what)
    print('FAIL: ' + what)


def run(name, script_text=None, script=None, extra=()):
    if script is None:
        script = os.path.join(work, name + '.commands')
        open(script, 'w', encoding='utf-8').write(script_text)
    out = subprocess.run([console, '--library', library, '--host-dir', os.path.join(work, name), '--server', url,
                          '--script', script, '--json'] + list(extra),
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=240)
    objects = []
    for number, line in enumerate(out.stdout.decode('utf-8').splitlines(), 1):
        try:
            objects.append(json.loads(line))
        except ValueError as e:
            fail('%s: line %d is not JSON (%s): %r' % (name, number, e, line[:200]))
    return out.returncode, objects


try:
    for _ in range(100):
        if os.path.exists(port_file) and os.path.getsize(port_file) > 0:
            break
        time.sleep(0.1)
    url = 'http://127.0.0.1:%s/trade' % open(port_file).read().split()[0]

    check = subprocess.run([console, '--check', '--host-dir', os.path.join(work, 'check'), '--server', url,
                            '--server', 'http://127.0.0.1:1/trade', '--library', library, '--user', '10086',
                            '--password', '123456', '--json'], stdout=subprocess.PIPE, timeout=120)
    runs = {
        'check': (check.returncode, [json.loads(line) for line in check.stdout.decode('utf-8').splitlines()]),
        'demo': run('demo', script=commands, extra=['--timestamps']),
        'bad line': run('bad', 'wait 1s\n'),
        'refused log-in': run('refused', 'login 10086 wrong\n'),
    }
    support = subprocess.run([console, '--support', '--host-dir', os.path.join(work, 'demo'), '--library', library,
                              '--output', os.path.join(work, 'bundle.zip'), '--json'], stdout=subprocess.PIPE, timeout=120)
    runs['support'] = (support.returncode, [json.loads(line) for line in support.stdout.decode('utf-8').splitlines()])
    if [o['type'] for o in runs['support'][1]] != ['support']:
        fail('--support --json gave %r' % runs['support'][1])
    if runs['demo'][0] != 3:
        fail('the demo: status %d, not 3 (its refusals are meant)' % runs['demo'][0])
    if runs['bad line'][0] != 2:
        fail('a line that does not parse: status %d, not 2' % runs['bad line'][0])
    types = {}
    for name, (_, objects) in runs.items():
        for o in objects:
            for error in validator.iter_errors(o):
                fail('%s: %s: %s' % (name, error.message, json.dumps(o, ensure_ascii=False)[:300]))
            for key, value in o.items():
                if value is not None:
                    kind = 'number' if type(value) in (int, float) and type(value) is not bool else type(value).__name__
                    types.setdefault(key, set()).add(kind)
    for key, kinds in sorted(types.items()):
        if len(kinds) > 1:
            fail('the field "%s" has the types %s' % (key, sorted(kinds)))
    if {o['type'] for o in runs['check'][1]} != {'server', 'problem', 'check'}:
        fail('the check gave the objects %s' % sorted({o['type'] for o in runs['check'][1]}))
    demo = runs['demo'][1]
    if not all('wall_clock' in o for o in demo):
        fail('--timestamps: an object without "wall_clock"')
    kinds = {o['type'] for o in demo}
    if kinds != {'library', 'notice', 'result'}:
        fail('the demo gave the objects %s' % sorted(kinds))
    # The fields whose types were mixed once: the log-in's and the order's status are numbers, an
    # order's state is its one-character code.
    login = [o for o in demo if o.get('command') == 'login'][0]
    if login.get('status') != 0:
        fail('the log-in result: %r' % login)
    if not any(isinstance(o.get('status'), int) and o.get('command') == 'buy' for o in demo):
        fail('no buy with a numeric status')
    if not any(o.get('state') == '5' for o in demo):
        fail('no cancelled order with state "5"')
finally:
    server.send_signal(signal.SIGTERM)
    server.wait()
    subprocess.call(['rm', '-rf', work])

if failures:
    sys.exit(1)
print('every --json line follows the schema, one type per field')
