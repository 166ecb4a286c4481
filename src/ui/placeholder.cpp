// replaced as the desktop shell lands
