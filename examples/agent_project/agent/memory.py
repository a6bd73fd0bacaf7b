"""Long-term memory in a vector store."""


class Memory:
    def __init__(self, store, embed):
        self.store = store
        self.embed = embed

    def remember(self, ticket_id, text):
        self.store.upsert(vectors=[(ticket_id, self.embed(text), {"text": text})])

    def recall(self, text, k=5):
        return self.store.query(vector=self.embed(text), top_k=k)
