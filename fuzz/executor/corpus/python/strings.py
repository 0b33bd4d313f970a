s = 'Hello, \u0633\u0644\u0627\u0645 \U0001F600 world'
print(s.upper(), s.lower(), s[::-1], s[2:9], s.find("world"), s.replace("l", "L", 2))
print(r"raw\n", '''triple
quoted''', "%s and %d" % ("a", 3), "{:>8}|{:<4}".format("x", 12))
parts = "a,b,,c".split(",")
print("-".join(parts), " padded ".strip(), "x".join(["1", "2"]), "abc".encode() if False else "no")
name = "agent"
print(f"{name!r} has {len(name):03d} letters, {3.14159:.2f}, {name[0].upper()}{name[1:]}")
