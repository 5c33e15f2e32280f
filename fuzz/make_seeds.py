#!/usr/bin/env python3
"""Writes the seed inputs of the targets that boot a board per input
(fuzz/corpus/modparam_fuzz, fuzz/corpus/handover_fuzz) and of the in-process
hand-over parser (fuzz/corpus/handover_parse_fuzz): inputs of realistic length
that decode, through FuzzedDataProvider, to the boards and loads a system sees.

FuzzedDataProvider takes integers from the end of the input (the first byte
taken is the most significant) and strings and byte runs from the front; an
Input collects both and lays them out so that each is taken where it was put.
"""
import hashlib
import os
import random
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


class Input:
    def __init__(self):
        self.front = bytearray()
        self.back = bytearray()  # in the order taken

    def int(self, value, nbytes):
        for i in reversed(range(nbytes)):
            self.back.append((value >> (8 * i)) & 0xFF)

    def byte(self, value):  # ConsumeIntegralInRange over at most 256 values
        self.int(value, 1)

    def boolean(self, value):
        self.byte(1 if value else 0)

    def u32(self, value):
        self.int(value, 4)

    def string(self, text):  # ConsumeRandomLengthString, ended by "\\" and another byte
        data = text.encode() if isinstance(text, str) else bytes(text)
        self.front += data.replace(b"\\", b"\\\\") + b"\\\x01"

    def raw(self, data):  # ConsumeBytes / ConsumeRemainingBytes
        self.front += bytes(data)

    def bytes(self):
        return bytes(self.front) + bytes(reversed(self.back))


MODULES = [  # name, parameters (as fuzz/surfaces.cpp lists them)
    ("hasync", []),
    ("cpldhvn", ["qel_drv_log_level"]),
    ("vatek_pci", []),
    ("dravi", []),
    ("vpktdrv", ["asic_punting_packets"]),
]


def modparam_seeds(rng):
    seeds = []
    values = {"qel_drv_log_level": ["0", "3", "7", "-1", "4294967296", "0x10", ""],
              "asic_punting_packets": ["0", "1", "2", "-1", "65535", "1,2", "y"]}
    for mi, (name, params) in enumerate(MODULES):
        for variant in range(3):
            s = Input()
            s.byte(mi)
            if variant == 0:
                s.byte(0)  # a whole argument string
                words = [f"{p}={rng.choice(values[p])}" for p in params] or ["unknown=1"]
                s.string(" ".join(words + ["dyndbg", "x=\"quoted value\""]))
            else:
                s.byte(1 + variant)  # name=value pairs
                for i in range(1 + variant):
                    s.boolean(True)
                    if len(params) > 1:
                        s.byte(rng.randrange(len(params)))
                    p = params[0] if params else None
                    s.string(rng.choice(values[p]) if p else str(rng.randrange(100)))
                s.boolean(False)
            # Device interrupts while the module is up: eight hardware steps.
            s.raw(rng.randbytes(48))
            seeds.append(s.bytes())
    return seeds


def handover_seeds(rng):
    seeds = []
    for variant in range(12):
        s = Input()
        s.byte(1 + variant % 15)                     # block present
        s.byte(1 + (variant % 3 == 2))               # cells of linux,bdinfo
        s.byte([5, 5, 4, 3, 2, 5][variant % 6])      # block version
        s.boolean(variant % 4 != 3)                  # monitor places its region
        s.u32(0x1ff00000)                            # ombel_start
        s.u32(0x20000000)                            # ombel_end
        s.boolean(variant % 5 != 4)                  # env_len from the text
        if variant % 5 == 4:
            s.u32(rng.choice([0, 1020, 1021, 0x2000, 0xFFFFFFFF]))
        s.boolean(True)                              # console log
        s.boolean(variant % 2 == 0)                  # self-test results
        s.u32(0x0B500003)                            # board version word
        s.byte(2 if variant % 7 else 1)              # CPUs
        s.boolean(True)
        s.string("ferrik 3.4.2 (route processor)" if variant % 3 else "ferrik " + "9" * 600)
        s.boolean(True)
        s.string("KESP_ENV_VAR=TRUE\nbootdev=flash0\n" + "".join(f"var{i}=value{i}\n" for i in range(variant * 8)))
        s.boolean(variant % 3 == 1)
        if variant % 3 == 1:
            s.string("console=ttyS0,9600 root=/dev/ram crashkernel=64M@32M mem=256M")
        s.byte([3, 2, 1, 0][variant % 4])            # RAM size
        s.boolean(variant % 6 == 5)
        if variant % 6 == 5:
            s.u32(0x02000000)
            s.u32(0x04000000)
        # Patches over the block and the tree.
        for _ in range(variant % 5):
            tree = rng.random() < 0.5
            s.boolean(tree)
            s.int(rng.randrange(0x1000), 2 if tree else 3)  # offsets below 64 KiB or 104 KiB
            n = rng.randrange(1, 9)
            s.byte(n - 1)
            s.raw(rng.randbytes(n))
        seeds.append(s.bytes())
    return seeds


def handover_parse_seeds(rng):
    seeds = []
    ram = 64 << 20
    for variant in range(10):
        s = Input()
        block = ram - 0x100000
        s.boolean(True)                              # the monitor's own place
        blk = bytearray(0x638)
        struct.pack_into(">I", blk, 0x1C, 0xFFE00000)
        struct.pack_into(">H", blk, 0x4E, [5, 5, 4, 3, 2][variant % 5])
        struct.pack_into(">II", blk, 0x54, block, ram)
        struct.pack_into(">I", blk, 0x8C, block + 0x1000)
        struct.pack_into(">II", blk, 0x98, block + 0x2000, [31, 1020, 1021, 0xFFFFFFFF][variant % 4])
        struct.pack_into(">II", blk, 0xA0, block + 0x4000, block + 0x18000)
        struct.pack_into(">I", blk, 0xB4, 0x0B500003)
        s.raw(blk)
        for text in ["ferrik 3.4.2 (route processor)", "KESP_ENV_VAR=TRUE\nbootdev=flash0\n",
                     "ferrik: console log start\n" * (1 + variant), "POST: all passed\n"]:
            s.boolean(True)
            s.string(text)
        s.byte(variant % 3)                          # reserve-map entries
        for _ in range(variant % 3):
            s.boolean(False)
            s.u32(0x00800000 + variant * 0x10000)
            s.u32(0x10000)
        s.boolean(variant % 2 == 0)                  # "chosen" or "chosen@0"
        s.byte(1)                                    # linux,bdinfo present
        s.byte(1 + variant % 3)
        for _ in range(1 + variant % 3):
            s.u32(0)
        s.boolean(variant % 4 == 1)
        if variant % 4 == 1:
            s.boolean(False)
            s.u32(0x02000000)
            s.u32(0x01000000)
        s.boolean(variant % 5 == 2)
        if variant % 5 == 2:
            s.u32(0x08000000)
        s.boolean(True)
        s.string("console=ttyS0,9600 root=/dev/ram")
        s.byte(0)                                    # one memory range
        s.u32(0)
        s.u32(ram)
        s.boolean(False)
        seeds.append(s.bytes())
    return seeds


def write(target, seeds):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    for f in os.listdir(d):
        os.unlink(os.path.join(d, f))
    for data in seeds:
        with open(os.path.join(d, hashlib.sha1(data).hexdigest()), "wb") as f:
            f.write(data)


def main():
    rng = random.Random(1)
    write("modparam_fuzz", modparam_seeds(rng))
    write("handover_fuzz", handover_seeds(rng))
    write("handover_parse_fuzz", handover_parse_seeds(rng))
    return 0


if __name__ == "__main__":
    sys.exit(main())
