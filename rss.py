text = '  key = value ; other = thing  \n' * 3000
count = 0
for line in text.replace(';', '\n').split('\n'):
    part = line.strip()
    if part and 'key' in part:
        count += len(part)
print(count)
