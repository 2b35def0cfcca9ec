"""The JACK rows of make bench; filled in as the JACK back end lands."""


def measure(bin_dir, work, repeat, note_memory):
    return []
