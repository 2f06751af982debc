#!/usr/bin/python3
"""Trains the handwriting recogniser's weights on synthetic drawings.

Usage: train.py HW_SYNTH MEDIANS OUTPUT_WEIGHTS [--chunks C | --minutes M]
                [--processes N] [--initial WEIGHTS] [--first-chunk K]

HW_SYNTH is the built tools/handwriting/hw-synth, MEDIANS data/handwriting/medians.txt.
The network is the recogniser's own: a bank of five convolutions over the four
point features, max pooling by 8, three bidirectional LSTMs whose directions are
averaged, each between layer normalisations, and the output layer, trained with
CTC (one character per drawing). Drawings come from hw-synth with seeds from
1000 up (the seeds below 1000 stay for measuring); each chunk of seeds is drawn
afresh, so no drawing is seen twice; they are drawn by hw-synth's training
writer, which takes turns of the normal writer, the other writer's wider spread
and a mouse on the panel. Training stops after C chunks (or, without --chunks,
after M minutes of wall time) with a cosine learning-rate schedule over them,
and writes the weights (the layout is in data/handwriting/weights.txt) after
every chunk. --initial starts from earlier weights instead of from the seeded
initialisation; --first-chunk K starts at the seeds of chunk K, so that a
continued training never sees the drawings of the one it continues.

Seeds are fixed. The gradients of N single-threaded processes (6 by default)
are averaged at every step. Run it with OpenBLAS (libopenblas0-pthread) and
OPENBLAS_NUM_THREADS=1, see README.md.
"""

import argparse
import math
import os
import struct
import subprocess
import sys
import tempfile
import time

import numpy as np
import torch
import torch.nn as nn
import torch.distributed as dist
import torch.multiprocessing as mp
import torch.nn.functional as F

STEPS = 360
POOL = 8
POOLED = STEPS // POOL
HIDDEN = 64
FIRST_TRAINING_SEED = 1000
SEEDS_PER_CHUNK = 2
# The first seed of the emphasised characters' drawings: above every chunk's seeds.
EMPHASIS_SEED = 10_000_000
MAGIC = b"TLHSYN01"


def read_synth(path):
    """(characters, point counts, features padded to 360 x 4, points or None)."""
    data = open(path, "rb").read()
    if data[:8] != MAGIC:
        raise ValueError("not a hw-synth file: " + path)
    flags, count = struct.unpack_from("<II", data, 8)
    offset = 16
    classes = np.zeros(count, np.int64)
    lengths = np.zeros(count, np.int64)
    features = np.zeros((count, STEPS, 4), np.float32)
    points = [] if flags & 1 else None
    for r in range(count):
        c, n = struct.unpack_from("<II", data, offset)
        offset += 8
        if points is not None:
            points.append(np.frombuffer(data, np.float32, n * 4, offset).reshape(n, 4).copy())
            offset += n * 16
        features[r, :n] = np.frombuffer(data, np.float32, n * 4, offset).reshape(n, 4)
        offset += n * 16
        classes[r] = c
        lengths[r] = n
    return classes, lengths, features, points


def features_of(points):
    """The recogniser's features of one prepared drawing, in float32 as it computes them."""
    n = len(points)
    x, y, t, up = (points[:, i] for i in range(4))
    up = up > 0
    inside = ~up[:-1]
    d = np.hypot(x[1:].astype(np.float64) - x[:-1], y[1:].astype(np.float64) - y[:-1])
    dt = (t[1:] - t[:-1]).astype(np.float32)
    used = inside & (d > 0) & (dt > 0)
    length = float(d[used].sum())
    duration = float(dt[used].astype(np.float64).sum())
    steps = np.sort(dt[used])
    median = float(steps[len(steps) // 2]) if len(steps) else 0.0
    extent = max(y.max() - y.min(), np.float32(0.1) * (x.max() - x.min()))
    scale = np.float32(1.0) / (extent + np.float32(1.0))
    out = np.zeros((STEPS, 4), np.float32)
    out[0, 3] = 1.0
    out[1:n, 0] = (x[1:] - x[:-1]) * scale
    out[1:n, 1] = (y[1:] - y[:-1]) * scale
    out[1:n, 2] = dt
    out[1:n, 3] = up[:-1]
    if length > 0:
        for j in np.nonzero(up[:-1])[0] + 1:
            needed = math.hypot(float(x[j]) - float(x[j - 1]), float(y[j]) - float(y[j - 1]))
            needed = needed * duration / length
            cap = needed if needed > median else median
            if float(out[j, 2]) > cap:
                out[j, 2] = np.float32(cap)
    time_sum = np.cumsum(out[1:n, 2], dtype=np.float32)[-1]
    length_sum = np.cumsum(np.sqrt(out[1:n, 0] ** 2 + out[1:n, 1] ** 2), dtype=np.float32)[-1]
    out[:n, 2] *= np.float32(length_sum / time_sum)
    return out


class Recogniser(nn.Module):
    def __init__(self, classes):
        super().__init__()
        # (filters, width, dilation) of the convolution bank, channels side by side.
        self.convs = nn.ModuleList(
            nn.Conv1d(4, f, w, dilation=r, padding=(w - 1) * r // 2)
            for f, w, r in ((6, 1, 1), (26, 3, 1), (32, 3, 2), (32, 5, 2), (32, 7, 2)))
        self.norms = nn.ModuleList(
            [nn.LayerNorm(128, eps=1e-3)] + [nn.LayerNorm(HIDDEN, eps=1e-3) for _ in range(3)])
        self.lstms = nn.ModuleList(
            nn.LSTM(i, HIDDEN, batch_first=True, bidirectional=True) for i in (128, HIDDEN, HIDDEN))
        self.output = nn.Linear(HIDDEN, classes)

    def forward(self, x, steps=POOLED):
        """Class scores of the first `steps` pooled steps, steps x batch x classes
        (class 0 is the blank), for a batch x 360 x 4 feature tensor."""
        x = x.transpose(1, 2)
        x = torch.cat([conv(x) for conv in self.convs], dim=1)
        x = F.max_pool1d(x, POOL).transpose(1, 2)  # batch x 45 x 128
        x = self.norms[0](x)
        for lstm, norm in zip(self.lstms, self.norms[1:]):
            out, _ = lstm(x)
            x = norm((out[..., :HIDDEN] + out[..., HIDDEN:]) * 0.5)
        # Only the steps the drawings cover reach the wide output layer.
        return self.output(x[:, :steps].transpose(0, 1).contiguous())


def onnx_gates(tensor):
    """PyTorch's gate order (input, forget, cell, output) to the recogniser's
    (input, output, forget, cell)."""
    i, f, g, o = tensor.chunk(4, dim=0)
    return torch.cat([i, o, f, g], dim=0)


def weight_tensors(model):
    """The weights in the order of the recogniser's tensor table, output layer last
    with only the trained columns (blank first)."""
    m = model
    out = []
    for conv in m.convs:
        out.append(conv.weight.unsqueeze(2))  # filters x 4 x 1 x width
    for conv in m.convs:
        out.append(conv.bias)
    for lstm in m.lstms:
        out.append(torch.stack([onnx_gates(lstm.weight_ih_l0), onnx_gates(lstm.weight_ih_l0_reverse)]))
        out.append(torch.stack([onnx_gates(lstm.weight_hh_l0), onnx_gates(lstm.weight_hh_l0_reverse)]))
        out.append(torch.stack([
            torch.cat([onnx_gates(lstm.bias_ih_l0), onnx_gates(lstm.bias_hh_l0)]),
            torch.cat([onnx_gates(lstm.bias_ih_l0_reverse), onnx_gates(lstm.bias_hh_l0_reverse)])]))
    for norm in m.norms:
        out.append(norm.weight)
        out.append(norm.bias)
    out.append(m.output.weight.t())  # 64 x classes
    out.append(m.output.bias)
    return out


def write_weights(model, path):
    with torch.no_grad():
        blob = b"".join(t.detach().contiguous().numpy().astype("<f4").tobytes()
                        for t in weight_tensors(model))
    temporary = path + ".tmp"
    with open(temporary, "wb") as f:
        f.write(blob)
    os.replace(temporary, path)


def torch_gates(tensor):
    """The recogniser's gate order back to PyTorch's."""
    i, o, f, g = tensor.chunk(4, dim=0)
    return torch.cat([i, f, g, o], dim=0)


def read_weights(model, path):
    """Loads weights written by write_weights into `model`."""
    blob = open(path, "rb").read()
    offset = 0

    def take(*shape):
        nonlocal offset
        count = math.prod(shape)
        values = np.frombuffer(blob, "<f4", count, offset).reshape(shape).copy()
        offset += count * 4
        return torch.from_numpy(values)

    with torch.no_grad():
        for conv in model.convs:
            conv.weight.copy_(take(*conv.weight.shape[:2], 1, conv.weight.shape[2]).squeeze(2))
        for conv in model.convs:
            conv.bias.copy_(take(conv.bias.numel()))
        for lstm in model.lstms:
            size = lstm.input_size
            w = take(2, 4 * HIDDEN, size)
            r = take(2, 4 * HIDDEN, HIDDEN)
            b = take(2, 8 * HIDDEN)
            lstm.weight_ih_l0.copy_(torch_gates(w[0]))
            lstm.weight_ih_l0_reverse.copy_(torch_gates(w[1]))
            lstm.weight_hh_l0.copy_(torch_gates(r[0]))
            lstm.weight_hh_l0_reverse.copy_(torch_gates(r[1]))
            lstm.bias_ih_l0.copy_(torch_gates(b[0, :4 * HIDDEN]))
            lstm.bias_hh_l0.copy_(torch_gates(b[0, 4 * HIDDEN:]))
            lstm.bias_ih_l0_reverse.copy_(torch_gates(b[1, :4 * HIDDEN]))
            lstm.bias_hh_l0_reverse.copy_(torch_gates(b[1, 4 * HIDDEN:]))
        for norm in model.norms:
            norm.weight.copy_(take(norm.weight.numel()))
            norm.bias.copy_(take(norm.bias.numel()))
        classes = model.output.bias.numel()
        model.output.weight.copy_(take(HIDDEN, classes).t())
        model.output.bias.copy_(take(classes))
    if offset != len(blob):
        raise ValueError(f"{path}: {len(blob)} bytes, the network has {offset}")


def synth_chunk(hw_synth, medians, directory, first_seed, seeds, points=False, writer="normal",
                only=None):
    path = os.path.join(directory, f"chunk-{first_seed}{'-only' if only else ''}.bin")
    args = [hw_synth, medians, path, "--first-seed", str(first_seed), "--seeds", str(seeds),
            "--writer", writer]
    if only:
        args += ["--only", only]
    if points:
        args.append("--points")
    return subprocess.Popen(args), path


def check_features(hw_synth, medians, directory):
    process, path = synth_chunk(hw_synth, medians, directory, 0, 1, points=True)
    if process.wait() != 0:
        raise RuntimeError("hw-synth failed")
    _, lengths, features, points = read_synth(path)
    worst = 0.0
    for r in range(0, len(points), max(1, len(points) // 40)):
        mine = features_of(points[r])
        worst = max(worst, float(np.abs(mine - features[r]).max()))
    os.remove(path)
    if worst > 1e-4:
        raise RuntimeError(f"features differ from the recogniser's by {worst}")
    print(f"train: features agree with the recogniser's (largest difference {worst:.2e})",
          flush=True)


def greedy_accuracy(model, features, lengths, classes):
    model.eval()
    correct = 0
    with torch.no_grad():
        for start in range(0, len(classes), 512):
            x = torch.from_numpy(features[start:start + 512])
            best = model(x).argmax(dim=2).t().numpy()
            for b in range(best.shape[0]):
                steps = best[b, :math.ceil(lengths[start + b] / POOL)]
                spelled = [int(k) for i, k in enumerate(steps)
                           if k != 0 and (i == 0 or steps[i - 1] != k)]
                correct += spelled == [int(classes[start + b]) + 1]
    model.train()
    return correct / len(classes)


def train(rank, args, characters, scratch):
    # One thread per process: on a busy machine the small recurrent steps run far
    # faster in six single-threaded processes than in one with six threads.
    torch.set_num_threads(1)
    torch.manual_seed(20261228)
    np.random.seed(20261228 + rank)
    dist.init_process_group("gloo", init_method="file://" + os.path.join(scratch, "rendezvous"),
                            rank=rank, world_size=args.processes)
    model = Recogniser(characters + 1)
    if args.initial:
        read_weights(model, args.initial)
    for p in model.parameters():  # the same start everywhere
        dist.broadcast(p.data, 0)
    optimiser = torch.optim.Adam(model.parameters(), lr=args.rate)
    ctc = nn.CTCLoss(blank=0, zero_infinity=True)
    budget = args.minutes * 60
    begun = time.monotonic()
    if rank == 0:
        check_features(args.hw_synth, args.medians, scratch)
        process, held_path = synth_chunk(args.hw_synth, args.medians, scratch, 999, 1)
        process.wait()
        held_classes, held_lengths, held_features, _ = read_synth(held_path)
        held = np.random.permutation(len(held_classes))[:2000]
        held = (held_features[held], held_lengths[held], held_classes[held])

    def chunk_seed(chunk):
        chunk += args.first_chunk
        return FIRST_TRAINING_SEED + (chunk * args.processes + rank) * SEEDS_PER_CHUNK

    def next_chunk(chunk):
        made = [synth_chunk(args.hw_synth, args.medians, scratch, chunk_seed(chunk),
                            SEEDS_PER_CHUNK, writer="training")]
        if args.emphasis:
            # The characters a user tries first, drawn again by the mouse writer, with
            # seeds of their own range (far above any chunk's) so none comes twice.
            made.append(synth_chunk(args.hw_synth, args.medians, scratch,
                                    EMPHASIS_SEED + chunk_seed(chunk) * args.emphasis_seeds,
                                    args.emphasis_seeds, writer="mouse", only=args.emphasis))
        return made

    chunk = 0
    pending = next_chunk(0)
    while True:
        # Rank 0's clock (or the chunk count) decides for everybody, once per chunk.
        if args.chunks:
            done = chunk / args.chunks
        else:
            done = (time.monotonic() - begun) / budget
        fraction = torch.tensor([min(1.0, done)])
        dist.broadcast(fraction, 0)
        fraction = float(fraction)
        if fraction >= 1.0:
            break
        rate = args.rate * (0.02 + 0.98 * 0.5 * (1 + math.cos(math.pi * fraction)))
        for group in optimiser.param_groups:
            group["lr"] = rate
        parts = []
        for process, path in pending:
            if process.wait() != 0:
                raise RuntimeError("hw-synth failed")
            parts.append(read_synth(path)[:3])
            os.remove(path)
        classes, lengths, features = (np.concatenate(p) for p in zip(*parts))
        pending = next_chunk(chunk + 1)
        # Batches of drawings of about the same length, in random order, so that
        # the output layer runs over few steps beyond the drawings.
        order = np.argsort(lengths + np.random.uniform(0, 8, len(lengths)), kind="stable")
        batches = torch.tensor([len(order) // args.batch])
        dist.all_reduce(batches, op=dist.ReduceOp.MIN)
        total = 0.0
        for n, b in enumerate(np.random.permutation(int(batches))):
            pick = order[b * args.batch:(b + 1) * args.batch]
            x = torch.from_numpy(features[pick])
            steps = torch.from_numpy((lengths[pick] + POOL - 1) // POOL)
            log_probs = F.log_softmax(model(x, int(steps.max())), dim=2)  # T x B x C
            targets = torch.from_numpy(classes[pick] + 1)
            loss = ctc(log_probs, targets, steps, torch.ones(len(pick), dtype=torch.long))
            optimiser.zero_grad()
            loss.backward()
            grads = [p.grad for p in model.parameters()]
            flat = torch.cat([g.reshape(-1) for g in grads])
            dist.all_reduce(flat)
            flat /= args.processes
            offset = 0
            for g in grads:
                g.copy_(flat[offset:offset + g.numel()].view_as(g))
                offset += g.numel()
            nn.utils.clip_grad_norm_(model.parameters(), 5.0)
            optimiser.step()
            total += float(loss)
            if rank == 0 and n % 50 == 49:
                print(f"train: chunk {chunk + 1} batch {n + 1}/{int(batches)}, loss {float(loss):.3f}, "
                      f"{(time.monotonic() - begun) / 60:.1f} min", flush=True)
        chunk += 1
        if rank == 0:
            accuracy = greedy_accuracy(model, *held)
            elapsed = (time.monotonic() - begun) / 60
            print(f"train: chunk {chunk}: loss {total / max(1, int(batches)):.3f}, rate {rate:.5f}, "
                  f"held-out greedy top-1 {accuracy:.3f}, {elapsed:.1f} min", flush=True)
            write_weights(model, args.output)
    for process, _ in pending:
        process.wait()
    dist.destroy_process_group()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("hw_synth")
    parser.add_argument("medians")
    parser.add_argument("output")
    parser.add_argument("--minutes", type=float, default=60)
    parser.add_argument("--chunks", type=int, default=0, help="stop after this many chunks")
    parser.add_argument("--initial", help="weights to start from")
    parser.add_argument("--first-chunk", type=int, default=0)
    parser.add_argument("--processes", type=int, default=6)
    parser.add_argument("--batch", type=int, default=64, help="per process")
    parser.add_argument("--rate", type=float, default=3e-3)
    parser.add_argument("--emphasis", help="characters drawn again by the mouse writer in "
                        "every chunk")
    parser.add_argument("--emphasis-seeds", type=int, default=64,
                        help="drawings of each emphasised character per chunk and process")
    args = parser.parse_args()
    characters = sum(1 for line in open(args.medians, encoding="utf-8") if line.strip())
    with tempfile.TemporaryDirectory() as scratch:
        mp.spawn(train, args=(args, characters, scratch), nprocs=args.processes, join=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
