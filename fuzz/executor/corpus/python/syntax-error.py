def broken(:
    return [1, 2
print("never"
