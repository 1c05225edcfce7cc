"""Misbehaving agents whose run is ended by the agent's own end (what it set loose is ended with it): nothing is left working in the
workspace, no key file is left, and the next start lists the run as it ended."""
import unittest

from agent_lifetime import AgentLifetime


class Ending(AgentLifetime):
    def test_every_misbehaviour(self):
        self.run_case('normal end')


if __name__ == "__main__":
    unittest.main()
