// replaced as the controller lands
