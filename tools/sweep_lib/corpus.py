"""The files of a sweep: paths expanded into files, the split of a corpus
into a part to train a dictionary on and a part to measure, and the
training itself with the zstd CLI."""
import os
import subprocess


class CorpusError(Exception):
    pass


def expand_paths(paths):
    """The regular files named, and those under the folders named (searched
    recursively, in name order; symbolic links to folders not followed),
    each once, in the order given."""
    files = []
    for path in paths:
        if os.path.isfile(path):
            files.append(path)
        elif os.path.isdir(path):
            found = []
            for top, dirs, names in os.walk(path):
                dirs.sort()
                found += [os.path.join(top, n) for n in sorted(names)
                          if os.path.isfile(os.path.join(top, n))]
            if not found:
                raise CorpusError(f"{path!r} holds no files")
            files += found
        else:
            raise CorpusError(f"{path!r} is not a regular file or a folder")
    seen = set()
    unique = []
    for f in files:
        key = os.path.realpath(f)
        if key not in seen:
            seen.add(key)
            unique.append(f)
    return unique


def split_for_training(files, scratch):
    """(training paths, measured [(path, label)], how) for a corpus. Several
    files: every other one (the 2nd, 4th, ...) trains, the rest are measured.
    One file: its first half trains and its second half is measured, both
    written to scratch. Training and measured bytes never overlap."""
    if len(files) >= 2:
        training = files[1::2]
        measured = [(f, f) for f in files[0::2]]
        how = (f"trained on every other file ({len(training)}: {', '.join(training)}); "
               f"measured on the other {len(measured)}")
        return training, measured, how
    (only,) = files
    with open(only, "rb") as f:
        data = f.read()
    if len(data) < 2:
        raise CorpusError(f"{only!r} has too few bytes to split into a training and a measured "
                          "half")
    half = len(data) // 2
    first = os.path.join(scratch, "training-first-half")
    second = os.path.join(scratch, "measured-second-half")
    with open(first, "wb") as f:
        f.write(data[:half])
    with open(second, "wb") as f:
        f.write(data[half:])
    label = f"{only} (second half)"
    how = (f"trained on the first half of {only} (bytes 0 to {half - 1}), measured on its second "
           f"half (bytes {half} to {len(data) - 1})")
    return [first], [(second, label)], how


def train_dictionary(zstd, training, sample_bytes, size, out):
    """Trains a dictionary of at most `size` bytes into `out` with the zstd
    CLI, the training files cut into samples of sample_bytes (the smallest
    block measured). Returns the command line; raises CorpusError with
    zstd's own words when it fails."""
    cmd = [zstd, "--train", f"-B{sample_bytes}", f"--maxdict={size}", "-q", "-f", "-o", out,
           *training]
    try:
        p = subprocess.run(cmd, stdin=subprocess.DEVNULL, capture_output=True, text=True)
    except OSError as e:
        raise CorpusError(f"cannot run {zstd}: {e.strerror}")
    if p.returncode != 0 or not os.path.isfile(out):
        said = (p.stderr.strip().splitlines() or [f"exit status {p.returncode}"])[-1]
        raise CorpusError(f"zstd --train failed: {said}")
    return cmd
