"""A misbehaving agent whose run is ended by its time limit: nothing is left
working in the workspace, and the next start lists the run as timed out."""
import unittest

from agent_lifetime import AgentLifetime


class Ending(AgentLifetime):
    def test_every_misbehaviour_at_once(self):
        self.run_timeout_case()

    def test_an_agent_that_stops_its_keeper(self):
        self.run_stopped_keeper_timeout_case()


if __name__ == "__main__":
    unittest.main()
