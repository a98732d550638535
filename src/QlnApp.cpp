// The session orchestrator lands here.
