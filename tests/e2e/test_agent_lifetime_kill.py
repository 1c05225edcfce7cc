"""Misbehaving agents whose run is ended by the program killed (kill -9): nothing is left working
in the workspace, and the next start journals the run as interrupted."""
import unittest

from agent_lifetime import AgentLifetime


class Ending(AgentLifetime):
    def test_every_misbehaviour(self):
        self.run_case('kill -9')


if __name__ == "__main__":
    unittest.main()
