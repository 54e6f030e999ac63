# The Cancel button tapped as a person does: the share ends as `cancel` ends it.
expect Never mind
tap Cancel
