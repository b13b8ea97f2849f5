#!/usr/bin/env python3
"""Runs the README's example blocks (those after a "<!-- checked: NAME -->" line) in a
fresh folder on a small generated mesh and checks what they produce against independent
readings of the files, so that the manual cannot drift from the programs.

The four programs must be on PATH (as after an install).

usage: readme_examples.py README TOOLS_DIR WORK_DIR
"""
import os
import re
import subprocess
import sys

import numpy as np

FAILURES = []


def check(condition, message):
    if not condition:
        FAILURES.append(message)
    return condition


def checked_blocks(readme):
    """NAME -> (language, text) of every fenced block right after a checked marker."""
    pattern = re.compile(r"<!-- checked: ([^>]+?) -->\n```([a-z]*)\n(.*?)```\n", re.S)
    return {name: (language, text) for name, language, text in pattern.findall(readme)}


def run_shell(text, cwd):
    return subprocess.run(["bash", "-e", "-c", text], cwd=cwd, capture_output=True, text=True)


def read_binary_ply(path):
    """Vertex records and triangles of a binary little-endian PLY, parsed here from its header."""
    types = {"float": "<f4", "double": "<f8", "uchar": "u1", "int": "<i4"}
    with open(path, "rb") as f:
        data = f.read()
    end = data.index(b"end_header\n") + len(b"end_header\n")
    fields, vertices, faces, element = [], 0, 0, None
    for line in data[:end].decode().splitlines():
        words = line.split()
        if words[:1] == ["element"]:
            element = words[1]
            if element == "vertex":
                vertices = int(words[2])
            else:
                faces = int(words[2])
        elif words[:1] == ["property"] and element == "vertex":
            fields.append((words[2], types[words[1]]))
        elif words[:2] == ["property", "list"]:
            count_type = types[words[2]]
    records = np.frombuffer(data, np.dtype(fields), count=vertices, offset=end)
    face_type = np.dtype([("n", count_type), ("v", "<i4", 3)])
    face_records = np.frombuffer(data, face_type, count=faces, offset=end + records.nbytes)
    assert (face_records["n"] == 3).all()
    return records, face_records["v"]


def check_usage(blocks, program):
    language, text = blocks["usage " + program]
    result = subprocess.run([program], capture_output=True, text=True)
    check(result.returncode == 1, "%s without --in: status %d, not 1" % (program, result.returncode))
    check(result.stdout == text, "%s's usage differs from the README:\n%s\nREADME:\n%s" % (program, result.stdout, text))


def check_pipeline(blocks, work, vertices, faces):
    result = run_shell(blocks["pipeline"][1], work)
    if not check(result.returncode == 0, "pipeline commands failed (%d):\n%s%s" %
                 (result.returncode, result.stdout, result.stderr)):
        return None
    for line in ("cMCF: ", "Authalic evolution: ", "\tStats: [ ", "\tFlipped triangles: ",
                 "Got spectrum: ", "Got HKS: ", "Got correspondences: "):
        check(line in result.stdout, "pipeline output lacks %r:\n%s" % (line, result.stdout))

    namespace = {}
    exec(blocks["read spherical mesh"][1], namespace)
    sphere, surface = namespace["sphere"], namespace["surface"]
    check(sphere.shape == (len(vertices), 3), "sphere positions of shape %s" % (sphere.shape,))
    check(np.allclose(np.linalg.norm(sphere, axis=1), 1, atol=1e-9), "sphere positions off the unit sphere")
    expected_surface = np.column_stack([vertices[k] for k in "xyz"]).astype(float)
    check(np.array_equal(surface, expected_surface), "surface positions are not the input's")
    check(np.array_equal(namespace["triangles"], faces), "triangles are not the input's")
    colours = namespace["colours"]
    check(colours.shape == (len(vertices), 3) and colours.dtype == np.uint8, "colours of shape %s" % (colours.shape,))
    written, _ = read_binary_ply(os.path.join(work, "shape.authalic.ply"))
    check(np.array_equal(colours, np.column_stack([written[k] for k in ("red", "green", "blue")])),
          "the README's colours are not the bytes in the file")

    exec(blocks["read signal file"][1], namespace)
    check(namespace["tag"] == 1302 and namespace["size"] == 8, "signal header %s" % ((namespace["tag"], namespace["size"]),))
    hks = namespace["hks"]
    check(hks.shape == (3, len(vertices)), "signal of shape %s" % (hks.shape,))
    # A heat kernel signature falls as the time scale grows (the scales run 0.1, 0.01, 0.001).
    check((hks > 0).all() and (hks[0] < hks[1]).all() and (hks[1] < hks[2]).all(),
          "signatures do not fall with the time scale")

    exec(blocks["read correspondence file"][1], namespace)
    triangle, weights, located = namespace["triangle"], namespace["weights"], namespace["located"]
    check(len(triangle) == len(vertices), "%d correspondence lines for %d vertices" % (len(triangle), len(vertices)))
    check(((triangle >= 0) & (triangle < len(faces))).all(), "triangle index out of range")
    check(np.allclose(weights.sum(axis=1), 1, atol=1e-5) and (weights > -1e-5).all(), "weights are not barycentric")
    # The located point is the nearest point of the chosen triangle to the vertex: within one edge of it.
    conformal, _ = read_binary_ply(os.path.join(work, "shape.conformal.ply"))
    source = np.column_stack([conformal[k] for k in ("px", "py", "pz")])
    target = namespace["target_sphere"]
    edges = np.linalg.norm(target[faces] - target[np.roll(faces, 1, axis=1)], axis=2)
    check((np.linalg.norm(located - source, axis=1) <= edges.max()).all(), "located points far from their vertices")
    return namespace


def check_spectrum_run(blocks, work, namespace):
    rng = np.random.default_rng(7)
    eigenvalues = np.array([0.0, 2.0, 5.5, 11.25])
    eigenvectors = rng.standard_normal((4, 37))
    exec(blocks["write spectrum file"][1], namespace)
    namespace["write_spectrum"](os.path.join(work, "shape.spectrum"), eigenvalues, eigenvectors)

    text = blocks["spectrum run"][1]
    result = run_shell(text, work)
    if not check(result.returncode == 0, "spectrum run failed (%d):\n%s" % (result.returncode, result.stderr)):
        return
    out = re.search(r"--out (\S+)", text).group(1)
    times = re.search(r"--hksTimes (\d+)((?: \S+)+)", text)
    scales = np.array(times.group(2).split()[: int(times.group(1))], np.float32).astype(float)
    raw = open(os.path.join(work, out), "rb").read()
    header = np.frombuffer(raw, np.dtype("<i8, <i4, <i4, <i4"), count=1)[0]
    check(tuple(header) == (1302, 8, len(scales), eigenvectors.shape[1]), "signal header %s" % (header,))
    got = np.frombuffer(raw, "<f8", offset=20)
    expected = np.exp(-np.outer(scales, eigenvalues)) @ (eigenvectors ** 2)
    check(got.size == expected.size and np.allclose(got, expected.ravel(), rtol=1e-12, atol=0),
          "signatures from the spectrum file differ from sum_j exp(-t l_j) phi_j^2")


def main():
    readme_path, tools, work = sys.argv[1:4]
    blocks = checked_blocks(open(readme_path).read())
    names = ["pipeline", "read spherical mesh", "read signal file", "read correspondence file",
             "write spectrum file", "spectrum run"] + ["usage " + p for p in ("tessivo", "velmora", "ondrake", "calvex")]
    missing = [n for n in names if n not in blocks]
    if missing:
        sys.exit("README lacks the checked blocks: %s" % ", ".join(missing))

    for program in ("tessivo", "velmora", "ondrake", "calvex"):
        check_usage(blocks, program)

    # The user's mesh: 642 vertices, enough for ondrake's default 200 eigenpairs.
    subprocess.run(["/usr/bin/python3", os.path.join(tools, "make_sample_mesh.py"), os.path.join(work, "shape.ply"), "3"],
                   check=True)
    vertices, faces = read_binary_ply(os.path.join(work, "shape.ply"))
    os.chdir(work)  # the README's snippets name their files relative to the run's folder
    try:
        namespace = check_pipeline(blocks, work, vertices, faces)
        if namespace is not None:
            check_spectrum_run(blocks, work, namespace)
    finally:
        for failure in FAILURES:
            print("FAILED:", failure)
    sys.exit(1 if FAILURES else 0)


if __name__ == "__main__":
    main()
