"""Support agent: persona, planner, tools and memory."""
