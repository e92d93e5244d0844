"""Trials in forked processes, for walks that inject allocation failures with
`_testcapi.set_nomemory`: each trial starts from the same state of the walking process."""

import json
import os
import traceback


def forked(function, harness_error, crashed):
    """Runs function() in a forked process and returns its result, sent back as JSON.

    When function() raises, the result is harness_error(traceback text); when the process
    dies or sends nothing, crashed(wait status).
    """
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(read_end)
        try:
            data = json.dumps(function())
        except BaseException:
            data = json.dumps(harness_error(traceback.format_exc()))
        os.write(write_end, data.encode())
        os._exit(0)
    os.close(write_end)
    chunks = []
    while True:
        chunk = os.read(read_end, 1 << 16)
        if not chunk:
            break
        chunks.append(chunk)
    os.close(read_end)
    _, status = os.waitpid(pid, 0)
    if status != 0 or not chunks:
        return crashed(status)
    return json.loads(b"".join(chunks).decode())
