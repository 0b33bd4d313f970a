text = 'alpha beta  gamma\tdelta epsilon\n' * 3600
total = 0
for _ in range(10):
    total += len(text.split())
print(total)
