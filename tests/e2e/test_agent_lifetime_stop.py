"""Misbehaving agents whose run is ended by stopped from the page: nothing is left working
in the workspace, and the next start lists the run as it ended."""
import unittest

from agent_lifetime import AgentLifetime


class Ending(AgentLifetime):
    def test_every_misbehaviour(self):
        self.run_case('stop')


if __name__ == "__main__":
    unittest.main()
