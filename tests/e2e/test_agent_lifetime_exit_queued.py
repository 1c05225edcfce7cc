"""Misbehaving agents whose run is ended by closed with a task queued behind the run (the queued task never starts): nothing is left working in the
workspace, no key file is left, and the next start lists the run as it ended."""
import unittest

from agent_lifetime import AgentLifetime


class Ending(AgentLifetime):
    def test_every_misbehaviour(self):
        self.run_case('exit with a queued task')


if __name__ == "__main__":
    unittest.main()
