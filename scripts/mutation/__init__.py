"""The parts of scripts/mutants: which faults a change can hold, which tests run each line, and the
builds that try each fault."""
